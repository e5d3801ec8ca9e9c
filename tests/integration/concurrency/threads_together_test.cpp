// The collector, the sync worker, channel lookups and the page's commands run on their own
// threads against one SharedState, as in the program, with the sync worker talking to the
// stand-in. Wall time is simulated (the collector moves it two seconds a tick) so that a long
// stretch of recording, many heartbeats and sync cycles fit in a few seconds; the threads
// themselves race for real.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/app_hooks.h"
#include "app/commands.h"
#include "collect/channel_lookup.h"
#include "collect/collector.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "support/fake_desktop.h"
#include "support/sync_scene.h"
#include "support/temp_dir.h"
#include "sync/sync_worker.h"
#include "util/json.h"

namespace lumora::testing {
namespace {

constexpr int64_t kStartMs = 1767200000000;  // 2025-12-31T16:53:20Z
constexpr int kTicks = 600;                  // twenty minutes of recording

TEST(ThreadsTogether, CollectorSyncWorkerLookupsAndCommandsKeepOneConsistentState) {
  ScopedTimeZone zone("UTC");
  TempDir dir;
  SyncScene scene;
  const std::string goal = scene.addGoal("Reading");
  scene.server.insertRow(scene.user.id, "devices", Json{{"id", scene.deviceId}});
  std::atomic<int64_t> wallMs{kStartMs};

  SharedState shared;
  {
    MutexLock lock(shared.mutex);
    std::filesystem::create_directories(dir.path() / "days");
    shared.dataDir = dir.path();
    shared.syncPath = dir.path() / "sync.json";
    shared.accountPath = dir.path() / "account.bin";
    shared.settings.deviceId = scene.deviceId;
    shared.settings.recording = true;
    shared.account = scene.account;
  }

  // The collector sees a browser on video pages (each a channel lookup against the stand-in,
  // which knows no oEmbed and so fails) and an editor, taking turns every 40 s.
  FakeClock clock;
  clock.nowMs = kStartMs;
  auto desktop = std::make_unique<FakeDesktop>(clock);
  FakeDesktop& fake = *desktop;
  Collector collector;
  collector.desktop = std::move(desktop);
  collector.now = [&] { return wallMs.load(); };
  collector.ownName = "lumora";
  ChannelCache channels(sendHttp, scene.server.siteUrl() + "/oembed");
  collector.channelFor = [&](std::string_view videoId, int64_t nowMs) {
    return channels.channelFor(videoId, nowMs);
  };

  std::atomic<bool> collecting{true};
  std::atomic<int> pageRounds{0};
  std::atomic<bool> pageDone{false};
  std::atomic<int> ticksDone{0};
  std::thread collectorThread([&] {
    for (int tick = 0; tick < kTicks; ++tick) {
      // The page keeps pace, as it does at one request every two seconds.
      while (pageRounds.load() < tick / 2 && !pageDone) std::this_thread::yield();
      if (tick % 20 == 0) {
        if ((tick / 20) % 2 == 0) {
          WindowId window = fake.show("chromium", "Video " + std::to_string(tick) + " - YouTube - Chromium");
          std::string id = "vid" + std::to_string(10000000 + tick);  // eleven characters
          fake.windows[window].address = "https://www.youtube.com/watch?v=" + id;
        } else {
          fake.show("gedit", "notes " + std::to_string(tick) + ".txt");
        }
      }
      clock.advance(kTickPeriodMs);
      wallMs.store(clock.nowMs);
      collectorTick(collector, shared, {});
      ++ticksDone;
    }
    collecting = false;
  });

  SyncWorkerHooks workerHooks = defaultSyncWorkerHooks(sendHttp);
  workerHooks.now = [&] { return wallMs.load(); };
  workerHooks.pause = [](int64_t) {};
  std::thread workerThread([&] {
    SyncWorkerState state;
    while (collecting) {
      runSyncPass(shared, state, workerHooks);
      std::this_thread::yield();
    }
  });

  // The page: asks for the state, edits rules and exclusions, pauses and resumes, and deletes
  // the oldest finished segment now and then.
  AppHooks commandHooks;
  commandHooks.now = [&] { return wallMs.load(); };
  std::set<std::string> deletedIds;
  std::thread pageThread([&] {
    for (int round = 0; collecting; ++round) {
      // ... and no faster: how often it deletes must not depend on how long a tick takes.
      while (collecting && round > ticksDone.load() / 2 + 1) std::this_thread::yield();
      Result<Json> view = dispatchCommand(shared, commandHooks, "get_state", Json::object());
      if (!view) {
        ADD_FAILURE() << view.error();
        break;
      }
      switch (round % 5) {
        case 0:
          EXPECT_TRUE(dispatchCommand(shared, commandHooks, "set_rule",
                                      Json{{"kind", "app"}, {"pattern", "gedit"}, {"goal", goal}}));
          break;
        case 1:
          EXPECT_TRUE(dispatchCommand(shared, commandHooks, "set_excluded",
                                      Json{{"app", "calculator"}, {"excluded", round % 2 == 1}}));
          break;
        case 2:
          if (round % 40 == 2) {
            EXPECT_TRUE(dispatchCommand(shared, commandHooks, "pause_hour", Json::object()));
            EXPECT_TRUE(dispatchCommand(shared, commandHooks, "resume", Json::object()));
          }
          break;
        case 3: {
          const Json& today = (*view)["today"];
          if (round % 60 == 3 && today.size() > 3) {
            std::string id = today.back()["id"];  // the oldest; never the live one
            deletedIds.insert(id);
            EXPECT_TRUE(dispatchCommand(shared, commandHooks, "delete_segment", Json{{"id", id}}));
          }
          break;
        }
        default:
          break;
      }
      ++pageRounds;
    }
    pageDone = true;
  });

  collectorThread.join();
  workerThread.join();
  pageThread.join();
  channels.waitForLookups();

  // One more cycle with nothing else running uploads what the last minutes added.
  {
    MutexLock lock(shared.mutex);
    closeCurrent(shared);
    shared.syncedAtMs = 0;
  }
  // A cycle may itself queue the deletion of a stretch it had sent while in progress; the next
  // cycle sends it, so settle until nothing is left to delete.
  SyncWorkerState last;
  for (int pass = 0; pass < 3; ++pass) {
    runSyncPass(shared, last, workerHooks);
    MutexLock lock(shared.mutex);
    if (shared.ledger.record().deleted.empty()) break;
    shared.syncedAtMs = 0;
  }

  std::vector<Segment> stored = loadRange(systemFiles(), dir.path(), kStartMs - 1, wallMs.load() + 1);
  ASSERT_GE(stored.size(), 10u);
  std::set<std::string> storedIds;
  for (const Segment& segment : stored) {
    EXPECT_TRUE(storedIds.insert(segment.id).second) << "twice in the day file: " << segment.id;
    EXPECT_FALSE(deletedIds.contains(segment.id)) << "deleted, yet stored: " << segment.id;
    EXPECT_GE(segment.endMs - segment.startMs, 30000) << segment.id;
  }
  EXPECT_FALSE(deletedIds.empty());

  std::set<std::string> live, gone;
  for (const Json& row : scene.rows("activity")) {
    (row.value("deleted_at", Json()).is_null() ? live : gone).insert(row["id"].get<std::string>());
  }
  for (const std::string& id : live) {
    EXPECT_TRUE(storedIds.contains(id))
        << "on the backend but not stored: " << id << (deletedIds.contains(id) ? " (deleted here)" : "");
  }
  for (const std::string& id : storedIds) EXPECT_TRUE(live.contains(id)) << "stored but not uploaded: " << id;
  // Deleted there: what the page deleted, and stretches sent while in progress that ended too
  // short to keep.
  for (const std::string& id : gone) {
    EXPECT_TRUE(deletedIds.contains(id) || !storedIds.contains(id)) << "stored, yet deleted there: " << id;
  }

  MutexLock lock(shared.mutex);
  EXPECT_FALSE(shared.syncError) << *shared.syncError;
  EXPECT_TRUE(shared.ledger.record().deleted.empty());
  std::optional<Json> syncFile = parseJsonStrict(readFile(dir.path() / "sync.json"));
  ASSERT_TRUE(syncFile);
  const Json sent = syncFile->value("sent", Json::object());
  for (const auto& [id, endMs] : sent.items()) {
    EXPECT_TRUE(storedIds.contains(id)) << "sent entry of a segment not stored: " << id;
  }
}

}  // namespace
}  // namespace lumora::testing
