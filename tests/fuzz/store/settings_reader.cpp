// settings.json as any editor or a damaged disk may leave it: the reader must never crash, and
// whatever it accepts must write back to a form it reads as the same settings, and its day start
// hour, however large, must still give a window of today.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/day_window.h"
#include "store/records.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<lumora::Json> json = lumora::parseJsonStrict(text);
  if (!json) return 0;
  std::optional<lumora::Settings> settings = lumora::settingsFromJson(*json);
  if (!settings) return 0;
  std::string written = lumora::dumpPretty(lumora::settingsToJson(*settings));
  std::optional<lumora::Json> again = lumora::parseJsonStrict(written);
  if (!again || lumora::settingsFromJson(*again) != settings) std::abort();
  lumora::DayWindow today = lumora::todayWindow(settings->dayStartHour, 1718000000000);
  if (today.startMs >= today.endMs) std::abort();
  return 0;
}
