#include "util/local_time.h"

#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using Kind = LocalResolution::Kind;
using testing::ScopedTimeZone;

TEST(LocalTime, ResolvesSingleTwiceAndMissingTimes) {
  ScopedTimeZone zone("Europe/Berlin");
  // 2025-03-30: 02:00 -> 03:00. 2025-10-26: 03:00 -> 02:00.
  LocalResolution normal = resolveLocal({2025, 3, 29}, 12);
  EXPECT_EQ(normal.kind, Kind::kSingle);
  EXPECT_EQ(normal.earliestMs, 1743246000000);  // 11:00 UTC

  LocalResolution gap = resolveLocal({2025, 3, 30}, 2, 30);
  EXPECT_EQ(gap.kind, Kind::kNone);

  LocalResolution twice = resolveLocal({2025, 10, 26}, 2, 30);
  EXPECT_EQ(twice.kind, Kind::kAmbiguous);
  EXPECT_EQ(twice.earliestMs, 1761438600000);  // 00:30 UTC, still summer time
}

TEST(LocalTime, MidnightThatDoesNotExist) {
  ScopedTimeZone zone("America/Havana");
  // 2025-03-09: 00:00 -> 01:00.
  EXPECT_EQ(resolveLocal({2025, 3, 9}, 0).kind, Kind::kNone);
  EXPECT_EQ(resolveLocal({2025, 3, 9}, 1).kind, Kind::kSingle);
}

TEST(LocalTime, CalendarArithmeticAndFormatting) {
  EXPECT_EQ(addDays({2024, 2, 28}, 1), (CivilDate{2024, 2, 29}));
  EXPECT_EQ(addDays({2024, 3, 1}, -1), (CivilDate{2024, 2, 29}));
  EXPECT_EQ(addDays({2023, 12, 31}, 1), (CivilDate{2024, 1, 1}));
  EXPECT_EQ(civilFromDays(daysFromCivil({1969, 7, 20})), (CivilDate{1969, 7, 20}));
  EXPECT_EQ(formatDate({2025, 3, 1}), "2025-03-01");
  ScopedTimeZone zone("UTC");
  EXPECT_EQ(formatLocalTimestamp(1718000000000), "2024-06-10 06:13:20");
  EXPECT_EQ(formatLocalTimestamp(-1), "1969-12-31 23:59:59");
}

}  // namespace
}  // namespace lumora
