// Goal sessions and the smart timer against the stand-in.

#include <gtest/gtest.h>

#include <algorithm>

#include "account/backend_client.h"
#include "support/sync_scene.h"
#include "sync/smart_timer.h"

namespace lumora::testing {
namespace {

constexpr int64_t kT = 1767200000000;

// The timer check's answer, or "failed" when it left the timer as it was.
std::string timerOf(const Result<std::optional<RunningTimer>>& check) {
  if (!check) return "failed";
  if (!*check) return "none";
  return (*check)->goalId + "@" + std::to_string((*check)->startMs);
}

class Sessions : public ::testing::Test {
 protected:
  // Sessions of a goal as (id, span), ordered by start; deleted ones too.
  std::vector<std::pair<std::string, Interval>> sessionsOf(const std::string& goal) {
    std::vector<std::pair<std::string, Interval>> found;
    for (const Json& row : scene.rows("sessions")) {
      if (row["goal_id"] == goal) found.emplace_back(row["id"].get<std::string>(), SyncScene::spanOf(row));
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
    return found;
  }
  std::string autoId(int64_t startMs) { return "auto-" + scene.deviceId + "-" + std::to_string(startMs); }

  SyncScene scene;
};

TEST_F(Sessions, FollowWorkAsItGrowsAndRespectTheUsersDeletion) {
  const std::string goal = scene.addGoal("Thesis");
  scene.addRule(RuleKind::kApp, "writer", goal);
  Segment work = scene.segment(kT, kT + 5 * kMinuteMs, "writer");

  ASSERT_TRUE(scene.cycle({work}, kT + 5 * kMinuteMs + 1000));
  using Sessions = std::vector<std::pair<std::string, Interval>>;
  EXPECT_EQ(sessionsOf(goal), (Sessions{{autoId(kT), {kT, kT + 5 * kMinuteMs}}}));
  EXPECT_EQ(scene.sync.tail, (TailState{autoId(kT), goal, kT + 5 * kMinuteMs}));
  EXPECT_EQ(scene.rows("activity")[0]["goal_id"], goal);

  work.endMs = kT + 6 * kMinuteMs;
  ASSERT_TRUE(scene.cycle({work}, kT + 6 * kMinuteMs + 1000));
  EXPECT_EQ(sessionsOf(goal), (Sessions{{autoId(kT), {kT, kT + 6 * kMinuteMs}}}));
  const std::vector<Json> patches = scene.requests("PATCH", "/rest/v1/sessions");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_NE(
      patches[0]["query"].get<std::string>().find("ended_at=eq." + queryValue(isoTime(kT + 5 * kMinuteMs))),
      std::string::npos);

  // The user deletes the session on the site: its time stays taken, and the next minute of work
  // becomes a session of its own.
  scene.server.updateRow(scene.user.id, "sessions", autoId(kT),
                         {{"deleted_at", isoTime(kT + 6 * kMinuteMs + 2000)}});
  work.endMs = kT + 7 * kMinuteMs;
  ASSERT_TRUE(scene.cycle({work}, kT + 7 * kMinuteMs + 1000));
  const Sessions after = sessionsOf(goal);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].second, (Interval{kT, kT + 6 * kMinuteMs}));
  EXPECT_EQ(after[1],
            (std::pair{autoId(kT + 6 * kMinuteMs), Interval{kT + 6 * kMinuteMs, kT + 7 * kMinuteMs}}));
}

TEST_F(Sessions, WorkOnAnotherGoalInBetweenStartsANewSession) {
  const std::string g = scene.addGoal("Thesis");
  const std::string h = scene.addGoal("Admin");
  scene.addRule(RuleKind::kApp, "writer", g);
  scene.addRule(RuleKind::kApp, "mail", h);
  scene.addRule(RuleKind::kApp, "chat", "archived-goal");
  const std::vector<Segment> day = {scene.segment(kT, kT + 2 * kMinuteMs, "writer"),
                                    scene.segment(kT + 2 * kMinuteMs, kT + 3 * kMinuteMs, "mail"),
                                    scene.segment(kT + 3 * kMinuteMs + 5000, kT + 5 * kMinuteMs, "writer"),
                                    scene.segment(kT + 5 * kMinuteMs, kT + 6 * kMinuteMs, "chat")};
  ASSERT_TRUE(scene.cycle(day, kT + 7 * kMinuteMs));
  EXPECT_EQ(sessionsOf(g).size(), 2u);
  EXPECT_EQ(sessionsOf(h).size(), 1u);
  // A goal the account no longer shows gets no session, but the work still came after the tail.
  EXPECT_TRUE(sessionsOf("archived-goal").empty());
  EXPECT_EQ(scene.rows("activity")[3]["goal_id"], "archived-goal");
  EXPECT_EQ(scene.sync.tail->goalId, g);
  EXPECT_EQ(scene.sync.otherGoalEndMs, kT + 6 * kMinuteMs);

  // So the goal's next work starts a session of its own, however close to the tail's end.
  ASSERT_TRUE(
      scene.cycle({scene.segment(kT + 5 * kMinuteMs + 1, kT + 7 * kMinuteMs, "writer")}, kT + 8 * kMinuteMs));
  EXPECT_EQ(sessionsOf(g).size(), 3u);
}

TEST_F(Sessions, OnlyAVideosLateStretchesContinueItsSessionPastLaterWorkOnAnotherGoal) {
  const std::string g = scene.addGoal("Thesis");
  const std::string h = scene.addGoal("Admin");
  const std::string l = scene.addGoal("Learning");
  scene.addRule(RuleKind::kApp, "writer", g);
  scene.addRule(RuleKind::kApp, "notes", g);
  scene.addRule(RuleKind::kApp, "chat", h);
  scene.addRule(RuleKind::kSite, "youtube.com", l);
  using Sessions = std::vector<std::pair<std::string, Interval>>;

  // Work reaches its sessions as it happens: a stretch of the goal uploaded after work on another
  // goal starts a session of its own, even where it meets one of the goal's sessions.
  ASSERT_TRUE(scene.cycle({scene.segment(kT, kT + 2 * kMinuteMs, "writer"),
                           scene.segment(kT + 3 * kMinuteMs, kT + 4 * kMinuteMs, "chat")},
                          kT + 5 * kMinuteMs));
  ASSERT_TRUE(
      scene.cycle({scene.segment(kT + 2 * kMinuteMs, kT + 3 * kMinuteMs, "notes")}, kT + 6 * kMinuteMs));
  EXPECT_EQ(sessionsOf(g),
            (Sessions{{autoId(kT), {kT, kT + 2 * kMinuteMs}},
                      {autoId(kT + 2 * kMinuteMs), {kT + 2 * kMinuteMs, kT + 3 * kMinuteMs}}}));

  // A video's time waits 90 s to settle, so the chat that followed it is uploaded before the
  // video's last 20 s, which still continue the video's session.
  const int64_t v = kT + 10 * kMinuteMs;
  const Segment video = scene.segment(v, v + 10 * kMinuteMs, "chrome", "youtube.com", "Lecture", "Chan");
  const Segment chat = scene.segment(v + 10 * kMinuteMs, v + 11 * kMinuteMs, "chat");
  ASSERT_TRUE(scene.cycle({video, chat}, v + 11 * kMinuteMs + 10000));
  EXPECT_EQ(sessionsOf(l), (Sessions{{autoId(v), {v, v + 9 * kMinuteMs + 40000}}}));
  ASSERT_TRUE(scene.cycle({video, chat}, v + 13 * kMinuteMs));
  EXPECT_EQ(sessionsOf(l), (Sessions{{autoId(v), {v, v + 10 * kMinuteMs}}}));
}

TEST_F(Sessions, VideoTimeIsCutAroundOtherDevicesWorkAndSettlesFirst) {
  const std::string goal = scene.addGoal("Learning");
  scene.addRule(RuleKind::kSite, "youtube.com", goal);
  const int64_t now = kT + 20 * kMinuteMs;
  scene.addOtherDeviceActivity("ffff0000-1", "code", std::nullopt, kT + 3 * kMinuteMs, kT + 4 * kMinuteMs);
  scene.addOtherDeviceActivity("ffff0000-2", "firefox", "youtube.com", kT + 5 * kMinuteMs,
                               kT + 6 * kMinuteMs);
  const Segment lecture =
      scene.segment(kT, kT + 10 * kMinuteMs, "chrome", "youtube.com", "Lecture", "Chan", "Lecture");
  const Segment fresh =
      scene.segment(now - 5 * kMinuteMs, now - kMinuteMs, "chrome", "youtube.com", "Next", "Chan");

  ASSERT_TRUE(scene.cycle({lecture, fresh}, now));
  // The video that ended a minute ago counts only up to 90 s before now, and is not yet sent
  // for good.
  using Sessions = std::vector<std::pair<std::string, Interval>>;
  EXPECT_EQ(sessionsOf(goal),
            (Sessions{{autoId(kT), {kT, kT + 3 * kMinuteMs}},
                      {autoId(kT + 4 * kMinuteMs), {kT + 4 * kMinuteMs, kT + 10 * kMinuteMs}},
                      {autoId(now - 5 * kMinuteMs), {now - 5 * kMinuteMs, now - 90000}}}));
  EXPECT_EQ(scene.rows("activity").size(), 4u);
  EXPECT_TRUE(scene.sync.sent.contains(lecture.id));
  EXPECT_FALSE(scene.sync.sent.contains(fresh.id));

  ASSERT_TRUE(scene.cycle({lecture, fresh}, now + kMinuteMs));
  EXPECT_TRUE(scene.sync.sent.contains(fresh.id));
  const Sessions after = sessionsOf(goal);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].second, (Interval{now - 5 * kMinuteMs, now - kMinuteMs}));
}

TEST_F(Sessions, AFailedSessionRequestEndsTheCycleAndIsRepeatedSafely) {
  const std::string goal = scene.addGoal("Thesis");
  scene.addRule(RuleKind::kApp, "writer", goal);
  const Segment work = scene.segment(kT, kT + 5 * kMinuteMs, "writer");
  scene.server.injectFault(
      {.kind = FaultKind::kStatus, .method = "POST", .path = "/rest/v1/sessions", .status = 502});
  EXPECT_EQ(scene.cycle({work}, kT + 6 * kMinuteMs).error(), "http 502");
  EXPECT_FALSE(scene.sync.sent.contains(work.id));
  EXPECT_FALSE(scene.sync.tail);

  ASSERT_TRUE(scene.cycle({work}, kT + 7 * kMinuteMs));
  ASSERT_TRUE(scene.cycle({work}, kT + 8 * kMinuteMs));
  EXPECT_EQ(sessionsOf(goal).size(), 1u);
  EXPECT_EQ(scene.rows("activity").size(), 1u);
}

TEST_F(Sessions, AReplyLostAfterTheBackendExtendedTheSessionDoesNotSplitIt) {
  const std::string goal = scene.addGoal("Thesis");
  scene.addRule(RuleKind::kApp, "writer", goal);
  Segment work = scene.segment(kT, kT + 5 * kMinuteMs, "writer");
  ASSERT_TRUE(scene.cycle({work}, kT + 5 * kMinuteMs));

  // The backend applies the extension, but the computer never hears of it.
  work.endMs = kT + 6 * kMinuteMs;
  const HttpTransport losingReply = [](const HttpRequest& request) -> Result<HttpResponse> {
    Result<HttpResponse> reply = sendHttp(request);
    if (request.method == "PATCH" && request.url.find("/rest/v1/sessions") != std::string::npos) {
      return failure("reply lost by test");
    }
    return reply;
  };
  EXPECT_EQ(scene.cycle({work}, kT + 6 * kMinuteMs, false, losingReply).error(), "reply lost by test");
  work.endMs = kT + 6 * kMinuteMs + 20000;
  ASSERT_TRUE(scene.cycle({work}, kT + 7 * kMinuteMs));
  using Sessions = std::vector<std::pair<std::string, Interval>>;
  EXPECT_EQ(sessionsOf(goal), (Sessions{{autoId(kT), {kT, kT + 6 * kMinuteMs + 20000}}}));
}

TEST_F(Sessions, SmartTimerCountsUnlessItsGoalSwitchedItOff) {
  EXPECT_EQ(timerOf(checkSmartTimer(sendHttp, scene.account)), "none");

  const std::string off = scene.addGoal("Off", {{"smart_timer", false}});
  const std::string on = scene.addGoal("On", {{"smart_timer", true}});
  scene.server.startTimer(scene.user.id, off, kT);
  EXPECT_EQ(timerOf(checkSmartTimer(sendHttp, scene.account)), "none");

  scene.server.startTimer(scene.user.id, on, kT + 1000);
  EXPECT_EQ(timerOf(checkSmartTimer(sendHttp, scene.account)), on + "@" + std::to_string(kT + 1000));

  const std::string unset = scene.addGoal("Unset");
  scene.server.startTimer(scene.user.id, unset, kT + 2000);
  EXPECT_EQ(timerOf(checkSmartTimer(sendHttp, scene.account)), unset + "@" + std::to_string(kT + 2000));

  scene.server.startTimer(scene.user.id, off, kT + 3000);
  scene.server.injectFault({.kind = FaultKind::kStatus, .method = "GET", .path = "/rest/v1/goals"});
  EXPECT_EQ(timerOf(checkSmartTimer(sendHttp, scene.account)), off + "@" + std::to_string(kT + 3000));

  scene.server.injectFault({.kind = FaultKind::kDrop, .method = "GET", .path = "/rest/v1/sessions"});
  EXPECT_EQ(timerOf(checkSmartTimer(sendHttp, scene.account)), "failed");
}

}  // namespace
}  // namespace lumora::testing
