#include <ctime>

#include "platform/local_time.h"

namespace lumora {

void rereadLocalZone() { tzset(); }

std::optional<ZoneReading> readLocalZone(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  if (static_cast<int64_t>(t) != unixSeconds) return std::nullopt;
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  ZoneReading out;
  out.local.date = CivilDate{static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday};
  out.local.hour = tm.tm_hour;
  out.local.minute = tm.tm_min;
  out.local.second = tm.tm_sec;
  out.offsetSeconds = tm.tm_gmtoff;
  return out;
}

}  // namespace lumora
