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
    hooks.http = [this](const HttpRequest& request) { return transport(request); };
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
  ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), draft));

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
    ASSERT_EQ(shared.ledger.record().ruleChanges.size(), 1u);
    EXPECT_TRUE(shared.ledger.record().sent.empty());
    EXPECT_EQ(loadSyncState(systemFiles(), shared.syncPath), shared.ledger.record());
  }
  EXPECT_TRUE(scene.rows("activity")[0]["goal_id"].is_null());

  now += kMinuteMs;
  pass();
  MutexLock lock(shared.mutex);
  EXPECT_FALSE(shared.syncError);
  EXPECT_TRUE(shared.ledger.record().ruleChanges.empty());
  EXPECT_EQ(scene.rows("activity_rules").size(), 1u);
  EXPECT_EQ(scene.rows("activity")[0]["goal_id"], goal);
  EXPECT_EQ(scene.rows("sessions").size(), 1u);
  ASSERT_EQ(shared.rules.size(), 1u);
  EXPECT_EQ(shared.rules[0].goalId, goal);
}

// The segment in progress goes up with every cycle. When this computer then drops it (its
// application excluded, or it ended too short to keep), the account must drop its row too. A
// video being watched is not marked as sent while it goes on, so only the time of the cycle's
// copy tells that it went up.
TEST_F(WorkerCycle, ARowUploadedInProgressGoesWhenTheSegmentIsDropped) {
  struct Case {
    const char* what;
    const char* app;
    std::optional<std::string> site;
    bool begunDuringTheHeartbeat;  // after the pass read its time, before the cycle took its copy
    bool excluded;                 // dropped by set_excluded, else ended too short
  };
  const Case cases[] = {
      {"excluded while in progress", "game", std::nullopt, false, true},
      {"a video begun during the heartbeat, then excluded", "chromium", "youtube.com", true, true},
      {"a video begun during the heartbeat, ended too short", "firefox", "youtube.com", true, false},
  };
  scene.server.insertRow(scene.user.id, "devices", {{"id", scene.deviceId}});
  AppHooks appHooks;
  appHooks.now = [this] { return now; };
  for (const Case& c : cases) {
    now += 10 * kMinuteMs;
    const int64_t start = c.begunDuringTheHeartbeat ? now + 1500 : now - 5 * kMinuteMs;
    // The collector has seen it for a second: a segment of no length is never sent.
    const Segment live =
        scene.segment(start, start + 1000, c.app, c.site, "Talk", std::nullopt, "Talk - YouTube");
    hooks.afterHeartbeat = [&](SharedState& s, const Account&) {
      // The heartbeat took three seconds, and the collector began a segment meanwhile.
      now += 3000;
      MutexLock lock(s.mutex);
      if (c.begunDuringTheHeartbeat) s.current = live;
    };
    {
      MutexLock lock(shared.mutex);
      shared.seenAtMs = 0;  // the heartbeat is due
      shared.current.reset();
      if (!c.begunDuringTheHeartbeat) shared.current = live;
    }
    runSyncPass(shared, state, hooks);
    {
      MutexLock lock(shared.mutex);
      ASSERT_FALSE(shared.syncError) << *shared.syncError;
      ASSERT_TRUE(shared.current) << c.what;
      shared.current->endMs = now;
    }
    auto row = [&] {
      for (const Json& r : scene.rows("activity"))
        if (r["id"] == live.id) return r;
      return Json();
    };
    ASSERT_TRUE(row().is_object()) << c.what << ": uploaded in progress";
    EXPECT_TRUE(row()["deleted_at"].is_null()) << c.what;

    if (c.excluded) {
      ASSERT_TRUE(dispatchCommand(shared, appHooks, "set_excluded", {{"app", c.app}, {"excluded", true}}));
    } else {
      ASSERT_TRUE(dispatchCommand(shared, appHooks, "set_recording", {{"on", false}}));
    }
    now += kMinuteMs;
    pass();
    MutexLock lock(shared.mutex);
    EXPECT_FALSE(shared.current) << c.what;
    EXPECT_FALSE(row()["deleted_at"].is_null()) << c.what << ": still on the account";
    EXPECT_TRUE(shared.ledger.record().deleted.empty()) << c.what;
  }
}

TEST_F(WorkerCycle, OnlyDayStartHoursOfZeroAndFourToSixAreAdopted) {
  scene.server.setAccountSettings(scene.user.id, {{"day_start_hour", 5}, {"recognize", true}});
  pass();
  {
    MutexLock lock(shared.mutex);
    EXPECT_EQ(shared.settings.dayStartHour, 5u);
    EXPECT_TRUE(shared.settings.recognize);
  }
  EXPECT_EQ(loadSettings(systemFiles(), dir.path())->dayStartHour, 5u);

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
    EXPECT_EQ(loadSettings(systemFiles(), dir.path())->dayStartHour, expected) << hour;
  }
}

}  // namespace
}  // namespace lumora::testing
