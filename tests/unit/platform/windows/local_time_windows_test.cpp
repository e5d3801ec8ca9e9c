// Local time through the Windows time-zone functions: the rules of the zone for the year, daylight
// saving days, times before 1970, and the computer's own zone.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "platform/windows/time_zone.h"
#include "platform/windows/win32.h"

namespace lumora {
namespace {

struct Reading {
  int64_t unixSeconds;
  int64_t year;
  int month, day, hour, minute;
  int64_t offsetSeconds;
};

void expectReadings(std::string_view zone, std::initializer_list<Reading> readings) {
  win32::useTimeZone(zone);
  for (const Reading& r : readings) {
    std::optional<ZoneReading> got = readLocalZone(r.unixSeconds);
    ASSERT_TRUE(got) << zone << " " << r.unixSeconds;
    EXPECT_EQ(got->local.date, (CivilDate{r.year, r.month, r.day})) << zone << " " << r.unixSeconds;
    EXPECT_EQ(got->local.hour, r.hour) << zone << " " << r.unixSeconds;
    EXPECT_EQ(got->local.minute, r.minute) << zone << " " << r.unixSeconds;
    EXPECT_EQ(got->offsetSeconds, r.offsetSeconds) << zone << " " << r.unixSeconds;
  }
  win32::useTimeZone("");
}

TEST(WindowsLocalTime, DaylightSavingDaysOfAWindowsZone) {
  // Central Europe, 2025: 02:00 became 03:00 on 30 March (01:00 UTC), 03:00 became 02:00 on
  // 26 October (01:00 UTC).
  expectReadings("W. Europe Standard Time", {
                                                {1743296399, 2025, 3, 30, 1, 59, 3600},
                                                {1743296400, 2025, 3, 30, 3, 0, 7200},
                                                {1761440399, 2025, 10, 26, 2, 59, 7200},
                                                {1761440400, 2025, 10, 26, 2, 0, 3600},
                                                // New Year's Eve in UTC is already the new year here.
                                                {1767222000, 2026, 1, 1, 0, 0, 3600},
                                            });
  // Cuba, 2025: midnight became 01:00 on 9 March (05:00 UTC).
  expectReadings("Cuba Standard Time", {
                                           {1741496399, 2025, 3, 8, 23, 59, -18000},
                                           {1741496400, 2025, 3, 9, 1, 0, -14400},
                                       });
}

TEST(WindowsLocalTime, TimesBefore1970AndOutsideTheSystemsRange) {
  // The C library of Windows refuses times before 1970; the time-zone functions do not.
  expectReadings("UTC", {
                            {-1, 1969, 12, 31, 23, 59, 0},
                            {-14182940, 1969, 7, 20, 20, 17, 0},
                        });
  win32::useTimeZone("Tokyo Standard Time");
  std::optional<ZoneReading> moon = readLocalZone(-14182940);
  ASSERT_TRUE(moon);
  EXPECT_EQ(moon->local.date, (CivilDate{1969, 7, 21}));
  EXPECT_EQ(moon->offsetSeconds, 9 * 3600);
  // Before 1601 the system has no calendar.
  EXPECT_FALSE(readLocalZone(-11700000000));
  win32::useTimeZone("");
}

TEST(WindowsLocalTime, TheComputersZoneReadsAsItsWindowsZone) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  ASSERT_NE(::GetDynamicTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
  if (zone.DynamicDaylightTimeDisabled) GTEST_SKIP() << "daylight saving time is switched off here";
  const std::string key = win32::utf8FromWide(zone.TimeZoneKeyName);
  for (int64_t t = 1735689600; t < 1767225600; t += 86400 * 7 + 3607) {  // through 2025
    std::optional<ZoneReading> own = readLocalZone(t);
    win32::useTimeZone(key);
    std::optional<ZoneReading> named = readLocalZone(t);
    win32::useTimeZone("");
    ASSERT_TRUE(own && named) << t;
    EXPECT_EQ(own->offsetSeconds, named->offsetSeconds) << key << " " << t;
    EXPECT_EQ(own->local.hour, named->local.hour) << key << " " << t;
  }
}

}  // namespace
}  // namespace lumora
