// sync.json: any bytes either read as a sync state that survives a round trip, or as nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/records.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<lumora::Json> json = lumora::parseJsonStrict(text);
  if (!json) return 0;
  std::optional<lumora::SyncState> sync = lumora::syncStateFromJson(*json);
  if (!sync) return 0;
  std::optional<lumora::Json> again =
      lumora::parseJsonStrict(lumora::dumpCompact(lumora::syncStateToJson(*sync)));
  if (!again || lumora::syncStateFromJson(*again) != sync) std::abort();
  return 0;
}
