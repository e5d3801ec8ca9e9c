#include "platform/linux/idle_watches.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

constexpr uint64_t kStart = 1'000'000;

TEST(IdleWatches, BoundsTheIdleTimeByTheWatchesThatPassed) {
  IdleWatches watches;
  EXPECT_EQ(watches.idleMs(kStart), 0u);
  // The second-long watch is read late: the idle time grows from it but stays below the next watch.
  watches.passed(0, kStart + 3000);
  EXPECT_EQ(watches.idleMs(kStart + 3000), 1000u);
  EXPECT_EQ(watches.idleMs(kStart + 9000), 4999u);
  // The minute is crossed exactly when its watch is read, however late.
  for (std::size_t i = 1; i <= 4; ++i) watches.passed(i, kStart + 62000);
  EXPECT_EQ(watches.idleMs(kStart + 62000), 60000u);
  EXPECT_EQ(watches.idleMs(kStart + 70000), 68000u);
  watches.resumed();
  EXPECT_EQ(watches.idleMs(kStart + 70000), 0u);
}

TEST(IdleWatches, NoticesReadTogetherInAnyOrderGiveTheEarliestStart) {
  IdleWatches watches;
  watches.passed(2, kStart + 20000);
  watches.passed(0, kStart + 20000);
  watches.passed(1, kStart + 20000);
  EXPECT_EQ(watches.idleMs(kStart + 20000), 15000u);
  EXPECT_EQ(watches.idleMs(kStart + 21000), 16000u);
}

TEST(IdleWatches, AWatchPassingAgainMeansInputCameBetween) {
  IdleWatches watches;
  for (std::size_t i = 0; i <= 2; ++i) watches.passed(i, kStart + 16000);
  watches.passed(0, kStart + 40000);  // the notice of the return was never read
  EXPECT_EQ(watches.idleMs(kStart + 40000), 1000u);
}

}  // namespace
}  // namespace lumora
