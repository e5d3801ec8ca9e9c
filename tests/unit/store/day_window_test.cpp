#include "store/day_window.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::localMs;
using testing::ScopedTimeZone;

constexpr int64_t kHour = 3600000;

TEST(DayWindow, StartsAtTheDayStartHour) {
  ScopedTimeZone zone("Europe/Berlin");
  DayWindow early = todayWindow(4, localMs(2025, 3, 1, 2, 30));
  EXPECT_EQ(early.startMs, localMs(2025, 2, 28, 4));
  EXPECT_EQ(early.endMs, localMs(2025, 3, 1, 4));
  DayWindow atFour = todayWindow(4, localMs(2025, 3, 1, 4));
  EXPECT_EQ(atFour.startMs, localMs(2025, 3, 1, 4));
  EXPECT_EQ(atFour.endMs, localMs(2025, 3, 2, 4));
  DayWindow calendar = todayWindow(0, localMs(2025, 3, 1, 0, 10));
  EXPECT_EQ(calendar.startMs, localMs(2025, 3, 1, 0));
  EXPECT_EQ(calendar.endMs, localMs(2025, 3, 2, 0));
}

TEST(DayWindow, AnHourOutsideTheDayCountsAsFour) {
  ScopedTimeZone zone("Europe/Berlin");
  const DayWindow four = todayWindow(4, localMs(2025, 3, 1, 12));
  for (uint32_t hour : {24u, 47u, 4294967295u}) {
    DayWindow window = todayWindow(hour, localMs(2025, 3, 1, 12));
    EXPECT_EQ(window.startMs, four.startMs) << hour;
    EXPECT_EQ(window.endMs, four.endMs) << hour;
    EXPECT_EQ(dayStartMs(localMs(2025, 3, 1, 2), hour), localMs(2025, 2, 28, 4)) << hour;
    EXPECT_EQ(startOfDay({2025, 3, 1}, hour), localMs(2025, 3, 1, 4)) << hour;
  }
  EXPECT_EQ(todayWindow(23, localMs(2025, 3, 1, 23, 30)).startMs, localMs(2025, 3, 1, 23));
}

TEST(DayWindow, ClockChangesGiveDaysOf23And25Hours) {
  ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    uint32_t hour;
    CivilDate date;
    int64_t length;
  };
  // Forward on 2025-03-30 at 02:00, back on 2025-10-26 at 03:00.
  const Case cases[] = {
      {0, {2025, 3, 30}, 23 * kHour},  {4, {2025, 3, 29}, 23 * kHour},  {4, {2025, 3, 30}, 24 * kHour},
      {0, {2025, 10, 26}, 25 * kHour}, {4, {2025, 10, 25}, 25 * kHour}, {6, {2025, 10, 26}, 24 * kHour},
  };
  for (const Case& c : cases) {
    int64_t start = startOfDay(c.date, c.hour);
    DayWindow window = todayWindow(c.hour, start + kHour);
    EXPECT_EQ(window.startMs, start) << formatDate(c.date) << " " << c.hour;
    EXPECT_EQ(window.endMs - window.startMs, c.length) << formatDate(c.date) << " " << c.hour;
  }
}

TEST(DayWindow, HoursThatDoNotExistOrExistTwice) {
  ScopedTimeZone zone("Europe/Berlin");
  // 02:00 does not exist on 2025-03-30: the day begins at 03:00.
  EXPECT_EQ(startOfDay({2025, 3, 30}, 2), localMs(2025, 3, 30, 3));
  // 02:00 exists twice on 2025-10-26: the earlier one (summer time, 00:00 UTC).
  EXPECT_EQ(startOfDay({2025, 10, 26}, 2), 1761436800000);
}

TEST(DayWindow, MidnightJumpZone) {
  ScopedTimeZone zone("America/Havana");
  // 2025-03-09: clocks jump from 00:00 to 01:00.
  EXPECT_EQ(startOfDay({2025, 3, 9}, 0), localMs(2025, 3, 9, 1));
  DayWindow window = todayWindow(0, localMs(2025, 3, 9, 12));
  EXPECT_EQ(window.startMs, localMs(2025, 3, 9, 1));
  EXPECT_EQ(window.endMs, localMs(2025, 3, 10, 0));
  // The evening before ends where the jumped day begins.
  EXPECT_EQ(todayWindow(0, localMs(2025, 3, 8, 23)).endMs, localMs(2025, 3, 9, 1));
}

}  // namespace
}  // namespace lumora
