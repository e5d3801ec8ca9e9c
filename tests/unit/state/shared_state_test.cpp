#include "state/shared_state.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(FarPause, OnlyAPauseEndingBeyondTheLongestTheProgramSetsIsEnded) {
  constexpr int64_t kNow = 1'700'000'000'000;
  const struct {
    const char* name;
    std::optional<int64_t> pausedUntil;
    bool ended;
  } cases[] = {
      {"no pause", std::nullopt, false},
      {"an hour ahead", kNow + 3'600'000, false},
      {"one that ended", kNow - 1, false},
      {"exactly the longest ahead", kNow + kMaxPauseAheadMs, false},
      {"beyond it", kNow + kMaxPauseAheadMs + 1, true},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.pausedUntilMs = c.pausedUntil;
    EXPECT_EQ(endFarPause(settings, kNow, "test"), c.ended) << c.name;
    EXPECT_EQ(settings.pausedUntilMs, c.ended ? std::nullopt : c.pausedUntil) << c.name;
  }
}

}  // namespace
}  // namespace lumora
