// A long run of cycles while the stand-in fails requests at random: once the faults stop, the
// backend holds every finished segment once with its final end, and each goal's sessions cover
// its time without overlapping.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>

#include "account/backend_client.h"
#include "support/sync_scene.h"

namespace lumora::testing {
namespace {

TEST(FaultTolerance, EverythingArrivesOnceAndSessionsCoverWithoutOverlap) {
  SyncScene scene;
  std::mt19937 random(20251231);
  const auto between = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };

  const std::string writing = scene.addGoal("Writing");
  const std::string admin = scene.addGoal("Admin");
  const std::string learning = scene.addGoal("Learning");
  scene.addRule(RuleKind::kApp, "writer", writing);
  scene.addRule(RuleKind::kApp, "mail", admin);
  scene.addRule(RuleKind::kSite, "youtube.com", learning);
  const std::map<std::string, std::string> goalOfApp = {
      {"writer", writing}, {"mail", admin}, {"chromium", learning}};

  // The day: segments of 30 s to 4 min with pauses of up to 20 s, one app after another.
  std::vector<Segment> day;
  int64_t at = 1767200000000;
  const std::vector<std::string> apps = {"writer", "writer", "mail", "chromium", "terminal"};
  while (day.size() < 45) {
    const std::string app = apps[static_cast<std::size_t>(between(0, 4))];
    const int64_t length = between(30, 240) * 1000LL;
    Segment s = app == "chromium"
                    ? scene.segment(at, at + length, app, "youtube.com", "A talk", "Chan", "A talk")
                    : scene.segment(at, at + length, app, std::nullopt, "file " + std::to_string(at));
    day.push_back(s);
    at += length + between(0, 20) * 1000LL;
  }
  const int64_t dayEnd = day.back().endMs;

  // Requests leave with a short time limit, so that a delayed reply is a timeout; the stand-in
  // still carries the request out afterwards, as a real backend would.
  std::atomic<int> sent = 0;
  const HttpTransport transport = [&](const HttpRequest& request) {
    HttpRequest quick = request;
    quick.timeoutMs = 400;
    ++sent;
    return sendHttp(quick);
  };
  const auto settle = [&] {
    // Every request reaches the log once it was carried out or dropped; delayed ones are woken
    // by the admin call that reads the log.
    for (int tries = 0; tries < 200; ++tries) {
      if (static_cast<int>(scene.server.requestLog().size()) >= sent) break;
    }
    scene.server.clearRequestLog();
    sent = 0;
  };
  const std::vector<std::string> paths = {"/rest/v1/activity", "/rest/v1/sessions", "/rest/v1/goals",
                                          "/rest/v1/activity_rules", "/rest/v1/account_settings"};
  const std::vector<std::string> methods = {"", "GET", "POST", "PATCH"};

  // The cycle runs every minute while the day goes on; what has started so far is in segments,
  // the last one still growing.
  int failures = 0;
  int64_t now = day.front().startMs + 60000;
  for (; now < dayEnd + 60000; now += 60000) {
    std::vector<Segment> visible;
    for (const Segment& s : day) {
      if (s.startMs >= now) break;
      visible.push_back(s);
      visible.back().endMs = std::min(s.endMs, now);
    }
    for (int n = between(0, 2); n > 0; --n) {
      Fault fault;
      fault.path = paths[static_cast<std::size_t>(between(0, 4))];
      fault.method = methods[static_cast<std::size_t>(between(0, 3))];
      switch (between(0, 3)) {
        case 0:
          fault.kind = FaultKind::kStatus;
          fault.status = between(0, 1) ? 500 : 503;
          break;
        case 1:
          fault.kind = FaultKind::kDrop;
          break;
        case 2:
          fault.kind = FaultKind::kNotJson;
          break;
        default:
          fault.kind = FaultKind::kDelay;
          fault.delayMs = 600;
      }
      scene.server.injectFault(fault);
    }
    if (!scene.cycle(visible, now, false, transport)) ++failures;
    settle();
  }
  EXPECT_GT(failures, 5) << "the run should have met faults";

  // The faults stop; whatever of them was not met yet is used up by a few more cycles.
  Result<CycleResult> last = failure("not run");
  for (int i = 0; i < 12 && !(last && scene.sync.sent.size() == day.size()); ++i, now += 60000) {
    last = scene.cycle(day, now, false, transport);
    settle();
  }
  ASSERT_TRUE(last) << last.error();
  ASSERT_TRUE(scene.cycle(day, now));

  const Json activity = scene.rows("activity");
  ASSERT_EQ(activity.size(), day.size());
  std::map<std::string, int64_t> ends;
  for (const Json& row : activity)
    ends[row["id"].get<std::string>()] = parseTime(row["ended_at"]).value_or(-1);
  for (const Segment& s : day) EXPECT_EQ(ends[s.id], s.endMs) << s.id;

  std::map<std::string, std::vector<Interval>> sessions;
  for (const Json& row : scene.rows("sessions")) {
    EXPECT_TRUE(row["deleted_at"].is_null());
    sessions[row["goal_id"].get<std::string>()].push_back(SyncScene::spanOf(row));
  }
  for (auto& [goal, spans] : sessions) {
    std::sort(spans.begin(), spans.end(),
              [](const Interval& a, const Interval& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
      EXPECT_LE(spans[i - 1].end, spans[i].start) << "sessions of " << goal << " overlap";
    }
  }
  for (const Segment& s : day) {
    const auto goal = goalOfApp.find(s.app);
    if (goal == goalOfApp.end()) continue;
    EXPECT_TRUE(subtractIntervals({s.startMs, s.endMs}, sessions[goal->second]).empty())
        << s.app << " from " << s.startMs << " to " << s.endMs << " is not covered";
  }
}

}  // namespace
}  // namespace lumora::testing
