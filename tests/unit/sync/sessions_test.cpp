#include "sync/sessions.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

constexpr int64_t kNow = 1700000000000;

Segment segment(int64_t startMs, int64_t endMs, std::string app, std::optional<std::string> site) {
  Segment s;
  s.id = "dev-1";
  s.startMs = startMs;
  s.endMs = endMs;
  s.app = std::move(app);
  s.site = std::move(site);
  return s;
}

TEST(SessionIntervals, WatchingIsCutAroundOtherDevicesAndSettles) {
  const std::vector<Interval> elsewhere = {{kNow - 500000, kNow - 400000}};
  struct Case {
    const char* name;
    Segment segment;
    std::vector<Interval> expected;
  };
  const Case cases[] = {
      {"work covers itself whole",
       segment(kNow - 600000, kNow - 1000, "code", std::nullopt),
       {{kNow - 600000, kNow - 1000}}},
      {"video is cut around other work and 90 s before now",
       segment(kNow - 600000, kNow - 1000, "chrome", "youtube.com"),
       {{kNow - 600000, kNow - 500000}, {kNow - 400000, kNow - 90000}}},
      {"video that ended 60 s ago, started 70 s ago",
       segment(kNow - 70000, kNow - 60000, "chrome", "twitch.tv"),
       {}},
      {"video long finished",
       segment(kNow - 380000, kNow - 200000, "vlc", std::nullopt),
       {{kNow - 380000, kNow - 200000}}},
  };
  for (const Case& c : cases) EXPECT_EQ(sessionIntervals(c.segment, elsewhere, kNow), c.expected) << c.name;
}

}  // namespace
}  // namespace lumora
