// Activity upload, deletions, rule changes, goals and account settings against the stand-in.

#include <gtest/gtest.h>

#include "account/backend_client.h"
#include "account/field_encryption.h"
#include "support/sync_scene.h"

namespace lumora::testing {
namespace {

constexpr int64_t kT = 1767200000000;  // 2025-12-31T16:53:20Z

class Upload : public ::testing::Test {
 protected:
  SyncScene scene;
};

// Fails the n-th request (counting from 1) that matches; passes every other one to the network.
HttpTransport failingNth(std::string method, std::string path, int n) {
  auto seen = std::make_shared<int>(0);
  return [=](const HttpRequest& request) -> Result<HttpResponse> {
    if (request.method == method && request.url.find(path) != std::string::npos && ++*seen == n) {
      return failure("connection reset by test");
    }
    return sendHttp(request);
  };
}

TEST_F(Upload, SegmentInProgressKeepsOneRowAndIsSentOnlyWhenItGrew) {
  Segment live = scene.segment(kT, kT + kMinuteMs, "code", std::nullopt, "main.cpp");
  for (int minute = 1; minute <= 3; ++minute) {
    live.endMs = kT + minute * kMinuteMs;
    ASSERT_TRUE(scene.cycle({live}, live.endMs + 1000)) << minute;
  }
  Json rows = scene.rows("activity");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(parseTime(rows[0]["ended_at"]), kT + 3 * kMinuteMs);
  EXPECT_EQ(scene.decrypt(rows[0]["app"], activityAssociatedData(live.id, "app")), "code");
  EXPECT_EQ(scene.decrypt(rows[0]["page"], activityAssociatedData(live.id, "page")), "main.cpp");
  EXPECT_TRUE(rows[0]["title"].is_null());
  EXPECT_TRUE(rows[0]["site"].is_null());
  EXPECT_EQ(rows[0]["device_id"], scene.deviceId);
  EXPECT_EQ(scene.sync.sent.at(live.id), live.endMs);

  const std::size_t posts = scene.requests("POST", "/rest/v1/activity").size();
  ASSERT_TRUE(scene.cycle({live}, live.endMs + 2000));
  EXPECT_EQ(scene.requests("POST", "/rest/v1/activity").size(), posts);
  live.endMs += 1;
  ASSERT_TRUE(scene.cycle({live}, live.endMs + 2000));
  EXPECT_EQ(scene.requests("POST", "/rest/v1/activity").size(), posts + 1);
  EXPECT_EQ(scene.rows("activity").size(), 1u);
}

TEST_F(Upload, ChannelIsSentSealed) {
  const Segment video =
      scene.segment(kT, kT + kMinuteMs, "chrome", "youtube.com", "Talk", "Some Channel", "Talk");
  ASSERT_TRUE(scene.cycle({video}, kT + 10 * kMinuteMs));
  EXPECT_EQ(scene.requests("POST", "/rest/v1/activity").size(), 1u);
  EXPECT_EQ(scene.decrypt(scene.rows("activity")[0]["channel"], activityAssociatedData(video.id, "channel")),
            "Some Channel");
}

TEST_F(Upload, ABackendWithoutChannelGetsTheRowAgainWithoutIt) {
  const Segment video =
      scene.segment(kT, kT + kMinuteMs, "chrome", "youtube.com", "Talk", "Some Channel", "Talk");
  scene.server.injectFault(
      {.kind = FaultKind::kSchemaVariant, .times = 0, .variant = std::string(kActivityWithoutChannel)});
  ASSERT_TRUE(scene.cycle({video}, kT + 10 * kMinuteMs));
  const std::vector<Json> posts = scene.requests("POST", "/rest/v1/activity");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[0]["body"].get<std::string>().find("\"channel\""), std::string::npos);
  EXPECT_EQ(posts[1]["body"].get<std::string>().find("\"channel\""), std::string::npos);
  EXPECT_GE(posts[0]["status"].get<int>(), 400);
  const Json rows = scene.rows("activity");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].value("channel", Json()).is_null());
  EXPECT_EQ(scene.sync.sent.at(video.id), video.endMs);
}

TEST_F(Upload, DeletionsLeaveTheQueueAfterTheFirstSuccess) {
  const Segment gone = scene.segment(kT, kT + kMinuteMs, "code");
  ASSERT_TRUE(scene.cycle({gone}, kT + 2 * kMinuteMs));
  scene.sync.deleted = {gone.id, "0a1b2c3d-1", gone.id};

  scene.server.injectFault(
      {.kind = FaultKind::kStatus, .method = "PATCH", .path = "/rest/v1/activity", .status = 503});
  EXPECT_EQ(scene.cycle({}, kT + 3 * kMinuteMs).error(), "http 503");
  EXPECT_EQ(scene.sync.deleted.size(), 3u);

  ASSERT_TRUE(scene.cycle({}, kT + 4 * kMinuteMs));
  EXPECT_TRUE(scene.sync.deleted.empty());
  EXPECT_FALSE(scene.sync.sent.contains(gone.id));
  EXPECT_EQ(parseTime(scene.rows("activity")[0]["deleted_at"]), kT + 4 * kMinuteMs);
}

TEST_F(Upload, FailureOnTheThirdOfFiveKeepsTheFirstTwo) {
  std::vector<Segment> five;
  for (int i = 0; i < 5; ++i)
    five.push_back(scene.segment(kT + i * kMinuteMs, kT + (i + 1) * kMinuteMs - 1000, "code"));
  const Result<CycleResult> failed =
      scene.cycle({five[4], five[2], five[0], five[3], five[1]}, kT + 10 * kMinuteMs, false,
                  failingNth("POST", "/rest/v1/activity", 3));
  EXPECT_EQ(failed.error(), "connection reset by test");
  EXPECT_EQ(scene.sync.sent,
            (std::map<std::string, int64_t>{{five[0].id, five[0].endMs}, {five[1].id, five[1].endMs}}));

  scene.server.clearRequestLog();
  ASSERT_TRUE(scene.cycle(five, kT + 11 * kMinuteMs));
  EXPECT_EQ(scene.requests("POST", "/rest/v1/activity").size(), 3u);
  EXPECT_EQ(scene.rows("activity").size(), 5u);
  EXPECT_EQ(scene.sync.sent.size(), 5u);
}

TEST_F(Upload, AKeyOfThirtyOneBytesSendsNothing) {
  scene.account.key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
  scene.sync.deleted = {"x"};
  scene.sync.ruleChanges = {{"r", "app", "code", std::nullopt, false}};
  const SyncState before = scene.sync;
  EXPECT_EQ(scene.cycle({scene.segment(kT, kT + kMinuteMs, "code")}, kT + 2 * kMinuteMs).error(), "no key");
  EXPECT_EQ(scene.sync, before);
  EXPECT_TRUE(scene.server.requestLog().empty());
}

TEST_F(Upload, RuleChangesAreSentAgainUntilAllWentThrough) {
  const std::string goal = scene.addGoal("Writing");
  scene.sync.ruleChanges = {
      {"11111111-1111-4111-8111-111111111111", "app", "Code", goal, false},
      {"22222222-2222-4222-8222-222222222222", "site", "news.example", std::nullopt, true}};
  EXPECT_EQ(scene.cycle({}, kT, false, failingNth("POST", "/rest/v1/activity_rules", 2)).error(),
            "connection reset by test");
  EXPECT_EQ(scene.sync.ruleChanges.size(), 2u);

  const Result<CycleResult> done = scene.cycle({}, kT);
  ASSERT_TRUE(done);
  EXPECT_TRUE(scene.sync.ruleChanges.empty());
  // The first change reached the backend twice; the failed second one never left the computer.
  EXPECT_EQ(scene.requests("POST", "/rest/v1/activity_rules").size(), 3u);
  const Json rows = scene.rows("activity_rules");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(scene.decrypt(rows[0]["pattern"], ruleAssociatedData(rows[0]["id"].get<std::string>())), "Code");
  EXPECT_TRUE(rows[0]["deleted_at"].is_null());
  EXPECT_EQ(parseTime(rows[1]["deleted_at"]), parseTime(rows[1]["updated_at"]));
  // The removed rule no longer comes back; the other one does, decrypted.
  EXPECT_EQ(done->rules,
            (std::vector<Rule>{{"11111111-1111-4111-8111-111111111111", RuleKind::kApp, "Code", goal}}));
  EXPECT_EQ(done->goals.size(), 1u);
}

TEST_F(Upload, GoalsComeWithoutDescriptionFromAnOlderBackend) {
  const std::string sealed = scene.addGoal("Thesis", {{"description", "Chapter two"}, {"sort_order", 2}});
  scene.server.addGoal(scene.user.id, {{"id", "plain"}, {"name", "Reading"}, {"sort_order", 1}});
  scene.server.addGoal(scene.user.id, {{"id", "habit"}, {"name", "Walk"}, {"kind", "habit"}});
  const Result<CycleResult> full = scene.cycle({}, kT);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->goals.size(), 2u);
  EXPECT_EQ(full->goals[0].name, "Reading");
  EXPECT_EQ(full->goals[1].description, "Chapter two");

  scene.server.injectFault(
      {.kind = FaultKind::kSchemaVariant, .times = 0, .variant = std::string(kGoalsWithoutDescription)});
  scene.server.clearRequestLog();
  const Result<CycleResult> older = scene.cycle({}, kT);
  ASSERT_TRUE(older);
  EXPECT_EQ(scene.requests("GET", "/rest/v1/goals").size(), 2u);
  ASSERT_EQ(older->goals.size(), 2u);
  EXPECT_EQ(older->goals[1], (Goal{sealed, "Thesis", "#4a90d9", std::nullopt}));

  scene.server.injectFault(
      {.kind = FaultKind::kStatus, .method = "GET", .path = "/rest/v1/goals", .times = 2});
  EXPECT_EQ(scene.cycle({}, kT).error(), "http 500");
}

TEST_F(Upload, AccountSettingsOnlyWhenWellTyped) {
  scene.server.setAccountSettings(scene.user.id, {{"recognize", true}, {"day_start_hour", 5}});
  const Result<CycleResult> adopted = scene.cycle({}, kT);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->dayStartHour, 5u);
  EXPECT_EQ(adopted->recognize, true);

  for (const char* body : {R"([{"day_start_hour":4.5,"recognize":"true"}])", R"([{"day_start_hour":"5"}])",
                           R"([{"day_start_hour":-1}])", R"({"day_start_hour":5})"}) {
    scene.server.injectFault({.kind = FaultKind::kStatus,
                              .method = "GET",
                              .path = "/rest/v1/account_settings",
                              .status = 200,
                              .body = body});
    const Result<CycleResult> ignored = scene.cycle({}, kT);
    ASSERT_TRUE(ignored) << body;
    EXPECT_FALSE(ignored->dayStartHour) << body;
    EXPECT_FALSE(ignored->recognize) << body;
  }
  scene.server.injectFault({.kind = FaultKind::kDrop, .method = "GET", .path = "/rest/v1/account_settings"});
  EXPECT_TRUE(scene.cycle({}, kT));
}

}  // namespace
}  // namespace lumora::testing
