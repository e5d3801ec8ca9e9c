// A day file: read as segments or as unreadable; what is read survives a round trip unchanged,
// every member of every segment. (The reader takes only valid UTF-8, so nothing is replaced.)
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/records.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<lumora::Json> json = lumora::parseJsonStrict(text);
  if (!json) return 0;
  std::optional<std::vector<lumora::Segment>> segments = lumora::segmentsFromJson(*json);
  if (!segments) return 0;
  std::optional<lumora::Json> again =
      lumora::parseJsonStrict(lumora::dumpPretty(lumora::segmentsToJson(*segments)));
  if (!again) std::abort();
  std::optional<std::vector<lumora::Segment>> reread = lumora::segmentsFromJson(*again);
  if (!reread || *reread != *segments) std::abort();
  return 0;
}
