// The sync cycle run by the sync worker's pass: what the worker merges back and adopts.

#include <gtest/gtest.h>

#include "account/backend_client.h"
#include "app/app_hooks.h"
#include "app/commands.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "support/sync_scene.h"
#include "support/temp_dir.h"
#include "sync/sync_worker.h"

namespace lumora::testing {
namespace {

constexpr int64_t kNow = 1767200000000;  // 2025-12-31T16:53:20Z

class WorkerCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    MutexLock lock(shared.mutex);
    std::filesystem::create_directories(dir.path() / "days");
    shared.dataDir = dir.path();
    shared.syncPath = dir.path() / "sync.json";
    shared.settings.deviceId = scene.deviceId;
    shared.settings.dayStartHour = 4;
    shared.account = scene.account;
    hooks.now = [this] { return now; };
    hooks.pause = [](int64_t) {};
    hooks.cycle = [this](const Account& account, const std::string& deviceId,
                         const std::vector<Segment>& segments, SyncState& sync, int64_t nowMs,
                         bool recognizePrev) {
      CycleOptions options;
      options.transport = transport;
      return syncCycleWith(account, deviceId, segments, sync, nowMs, recognizePrev, options);
    };
  }

  // One pass at `now`, with the heartbeat not yet due.
  void pass() {
    {
      MutexLock lock(shared.mutex);
      shared.seenAtMs = now;
    }
    runSyncPass(shared, state, hooks);
  }

  ScopedTimeZone zone{"UTC"};
  TempDir dir;
  SyncScene scene;
  SharedState shared;
  SyncWorkerState state;
  SyncWorkerHooks hooks;
  HttpTransport transport = sendHttp;
  int64_t now = kNow;
};

TEST_F(WorkerCycle, RuleChangedDuringACycleIsKeptAndEverySegmentGoesUpAgain) {
  const std::string goal = scene.addGoal("Writing");
  const Segment draft = scene.segment(kNow - 30 * kMinuteMs, kNow - 20 * kMinuteMs, "writer");
  ASSERT_TRUE(appendSegment(dir.path(), draft));

  AppHooks appHooks;
  appHooks.now = [this] { return now; };
  bool changed = false;
  transport = [&](const HttpRequest& request) {
    if (!changed && request.method == "POST" && request.url.find("/rest/v1/activity?") != std::string::npos) {
      changed = true;
      EXPECT_TRUE(dispatchCommand(shared, appHooks, "set_rule",
                                  {{"kind", "app"}, {"pattern", "writer"}, {"goal", goal}}));
    }
    return sendHttp(request);
  };
  pass();
  {
    MutexLock lock(shared.mutex);
    EXPECT_FALSE(shared.syncError) << *shared.syncError;
    ASSERT_EQ(shared.sync.ruleChanges.size(), 1u);
    EXPECT_TRUE(shared.sync.sent.empty());
    EXPECT_EQ(loadSyncState(shared.syncPath), shared.sync);
  }
  EXPECT_TRUE(scene.rows("activity")[0]["goal_id"].is_null());

  now += kMinuteMs;
  pass();
  MutexLock lock(shared.mutex);
  EXPECT_FALSE(shared.syncError);
  EXPECT_TRUE(shared.sync.ruleChanges.empty());
  EXPECT_EQ(scene.rows("activity_rules").size(), 1u);
  EXPECT_EQ(scene.rows("activity")[0]["goal_id"], goal);
  EXPECT_EQ(scene.rows("sessions").size(), 1u);
  ASSERT_EQ(shared.rules.size(), 1u);
  EXPECT_EQ(shared.rules[0].goalId, goal);
}

TEST_F(WorkerCycle, OnlyDayStartHoursOfZeroAndFourToSixAreAdopted) {
  scene.server.setAccountSettings(scene.user.id, {{"day_start_hour", 5}, {"recognize", true}});
  pass();
  {
    MutexLock lock(shared.mutex);
    EXPECT_EQ(shared.settings.dayStartHour, 5u);
    EXPECT_TRUE(shared.settings.recognize);
  }
  EXPECT_EQ(loadSettings(dir.path())->dayStartHour, 5u);

  for (const char* hour : {"3", "7", "-1", "4.5", "\"5\"", "0"}) {
    scene.server.injectFault({.kind = FaultKind::kStatus,
                              .method = "GET",
                              .path = "/rest/v1/account_settings",
                              .status = 200,
                              .body = std::string(R"([{"day_start_hour":)") + hour + "}]"});
    now += kMinuteMs;
    pass();
    const uint32_t expected = std::string_view(hour) == "0" ? 0 : 5;
    MutexLock lock(shared.mutex);
    EXPECT_EQ(shared.settings.dayStartHour, expected) << hour;
    EXPECT_EQ(loadSettings(dir.path())->dayStartHour, expected) << hour;
  }
}

}  // namespace
}  // namespace lumora::testing
