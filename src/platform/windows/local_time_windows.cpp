// Local time through the Windows time-zone functions: the zone's rules for a year
// (GetTimeZoneInformationForYear) applied with SystemTimeToTzSpecificLocalTime. Its ...Ex sibling
// would do both at once, but Wine lacks it and ends the process when it is called.

#include <windows.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/local_time.h"
#include "platform/windows/time_zone.h"
#include "platform/windows/win32.h"
#include "util/thread_annotations.h"

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;

// A zone's rules come from the registry, which costs a tenth of a millisecond and more per read,
// and resolving one wall-clock time reads them a dozen times. They change only when Windows is
// updated, so they are kept for a while.
constexpr auto kRulesLifetime = std::chrono::hours(1);

struct CachedRules {
  TIME_ZONE_INFORMATION rules;
  Clock::time_point readAt;
};

class ZoneRules {
 public:
  void use(std::wstring keyName) {
    MutexLock lock(mutex_);
    override_ = std::move(keyName);
  }

  // The rules in force in `year` in the zone of this process; nothing when they cannot be read.
  std::optional<TIME_ZONE_INFORMATION> forYear(int year) {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    {
      MutexLock lock(mutex_);
      if (!override_.empty()) {
        override_.copy(zone.TimeZoneKeyName, std::size(zone.TimeZoneKeyName) - 1);
      } else if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
        return std::nullopt;
      }
    }
    if (zone.DynamicDaylightTimeDisabled) {
      // The user turned off the clock's change for daylight saving time: standard time all year.
      TIME_ZONE_INFORMATION rules{};
      rules.Bias = zone.Bias;
      rules.StandardBias = zone.StandardBias;
      return rules;
    }
    std::pair<std::wstring, int> key(zone.TimeZoneKeyName, year);
    const Clock::time_point now = Clock::now();
    MutexLock lock(mutex_);
    auto found = cache_.find(key);
    if (found != cache_.end() && now - found->second.readAt < kRulesLifetime) return found->second.rules;
    TIME_ZONE_INFORMATION rules{};
    if (!::GetTimeZoneInformationForYear(static_cast<USHORT>(year), &zone, &rules)) return std::nullopt;
    cache_[key] = CachedRules{rules, now};
    return rules;
  }

 private:
  Mutex mutex_;
  std::wstring override_ GUARDED_BY(mutex_);
  std::map<std::pair<std::wstring, int>, CachedRules> cache_ GUARDED_BY(mutex_);
};

ZoneRules& zoneRules() {
  static ZoneRules rules;
  return rules;
}

// SYSTEMTIME covers the years 1601 to 30827.
constexpr int64_t kFirstYear = 1601;
constexpr int64_t kLastYear = 30827;

std::optional<SYSTEMTIME> systemTimeOf(int64_t unixSeconds) {
  const int64_t days = floorDiv(unixSeconds, 86400);
  const int64_t seconds = unixSeconds - days * 86400;
  CivilDate date = civilFromDays(days);
  if (date.year < kFirstYear || date.year > kLastYear) return std::nullopt;
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(date.year);
  time.wMonth = static_cast<WORD>(date.month);
  time.wDay = static_cast<WORD>(date.day);
  time.wDayOfWeek = static_cast<WORD>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  time.wHour = static_cast<WORD>(seconds / 3600);
  time.wMinute = static_cast<WORD>(seconds / 60 % 60);
  time.wSecond = static_cast<WORD>(seconds % 60);
  return time;
}

int64_t secondsOf(const SYSTEMTIME& time) {
  return daysFromCivil(CivilDate{time.wYear, time.wMonth, time.wDay}) * 86400 + time.wHour * 3600 +
         time.wMinute * 60 + time.wSecond;
}

std::optional<SYSTEMTIME> toLocal(const SYSTEMTIME& utc, int rulesYear) {
  std::optional<TIME_ZONE_INFORMATION> rules = zoneRules().forYear(rulesYear);
  if (!rules) return std::nullopt;
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(&*rules, &utc, &local)) return std::nullopt;
  return local;
}

// The calendar repeats every 400 years, weekdays included, and so do rules such as "the last
// Sunday of March". Instants outside the years the system can represent are read as the same
// instant a whole number of such cycles away, with the rules the zone has there: the first or the
// last rules it knows stay in force before and after, as they do in the zone databases of other
// systems.
constexpr int64_t kCycleYears = 400;
constexpr int64_t kCycleSeconds = 146097LL * 86400;

int64_t cyclesOutsideTheSystemsYears(int64_t unixSeconds) {
  const int64_t year = civilFromDays(floorDiv(unixSeconds, 86400)).year;
  if (year >= kFirstYear + 1 && year <= kLastYear - 1) return 0;
  return (year - 2000) / kCycleYears - (year < 2000 ? 1 : 0);
}

}  // namespace

void rereadLocalZone() {}

std::optional<ZoneReading> readLocalZone(int64_t unixSeconds) {
  const int64_t cycles = cyclesOutsideTheSystemsYears(unixSeconds);
  if (cycles != 0) {
    std::optional<ZoneReading> reading = readLocalZone(unixSeconds - cycles * kCycleSeconds);
    if (reading) reading->local.date.year += cycles * kCycleYears;
    return reading;
  }
  std::optional<SYSTEMTIME> utc = systemTimeOf(unixSeconds);
  if (!utc) return std::nullopt;
  std::optional<SYSTEMTIME> local = toLocal(*utc, utc->wYear);
  // Around the new year the local year may differ from the universal one, and its rules apply.
  if (local && local->wYear != utc->wYear) local = toLocal(*utc, local->wYear);
  if (!local) return std::nullopt;
  ZoneReading reading;
  reading.local.date = CivilDate{local->wYear, local->wMonth, local->wDay};
  reading.local.hour = local->wHour;
  reading.local.minute = local->wMinute;
  reading.local.second = local->wSecond;
  reading.offsetSeconds = secondsOf(*local) - secondsOf(*utc);
  return reading;
}

namespace win32 {

void useTimeZone(std::string_view keyName) { zoneRules().use(wideFromUtf8(keyName)); }

}  // namespace win32
}  // namespace lumora
