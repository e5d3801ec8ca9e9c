// The real program, connected to an account on the stand-in, killed with SIGKILL at random
// moments while it writes and syncs: starting up, recording windows, settings changed from the
// tray's menu again and again, segments appended to a large day file, a segment in progress sent
// to the account. After every kill each file of the data directory must still read as its record,
// every segment that had been stored must still be there, and the next start must carry on
// recording; after a last clean run the account's live activity rows must be exactly the
// segments of the day files, with the same times.
//
// The default run kills the program a few dozen times; LUMORA_CRASH_KILLS sets the count for the
// long run (for example 1000).

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "account/backend_client.h"
#include "state/account_record.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "store/records.h"
#include "store/segment_checkpoint.h"
#include "support/devserver_fixture.h"
#include "support/program_rig.h"
#include "util/json.h"
#include "util/local_time.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kDeviceId[] = "c0ffee00";

// What the data directory holds after a kill.
struct Inspection {
  std::set<std::string> segmentIds;
  std::map<std::string, Segment> segments;  // every stored segment by id
  std::vector<std::string> problems;
  int leftoverTemporaries = 0;  // replacements cut short: never read, the next write replaces them
};

Inspection inspect(const fs::path& dataDir, const fs::path& configDir) {
  Inspection result;
  auto problem = [&](const fs::path& path, const std::string& what) {
    result.problems.push_back(path.string() + ": " + what);
  };
  for (const fs::path& root : {dataDir, configDir}) {
    if (!fs::exists(root)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const fs::path& path = entry.path();
      std::string name = path.filename().string();
      if (name.ends_with(".tmp")) {
        ++result.leftoverTemporaries;
        continue;
      }
      // A file set aside means that start-up or an append found it unreadable.
      if (name.find(".bad-") != std::string::npos) problem(path, "set aside as unreadable");
      if (path.extension() != ".json") continue;
      std::optional<Json> json = parseJsonStrict(readFile(path));
      if (!json) {
        problem(path, "does not parse: " + readFile(path).substr(0, 200));
        continue;
      }
      if (path == dataDir / "settings.json") {
        std::optional<Settings> settings = settingsFromJson(*json);
        if (!settings || settings->deviceId != kDeviceId) problem(path, "not the settings written");
      } else if (path == dataDir / "sync.json") {
        if (!syncStateFromJson(*json)) problem(path, "not a sync state");
      } else if (path == checkpointPath(dataDir)) {
        // The segment that was in progress: finished by the next start.
        if (!segmentFromJson(*json)) problem(path, "not a segment");
      } else if (path.parent_path() == dataDir / "days") {
        std::optional<std::vector<Segment>> segments = segmentsFromJson(*json);
        if (!segments) {
          problem(path, "not a list of segments");
          continue;
        }
        for (const Segment& segment : *segments) {
          result.segmentIds.insert(segment.id);
          result.segments[segment.id] = segment;
        }
      }
    }
  }
  return result;
}

Segment seededSegment(int64_t startMs, int index) {
  Segment segment;
  segment.id = std::string(kDeviceId) + "-" + std::to_string(startMs);
  segment.startMs = startMs;
  segment.endMs = startMs + 31000 + index % 97;
  segment.app = index % 2 ? "writer" : "firefox";
  segment.site = index % 2 ? std::nullopt : std::optional<std::string>("example.org");
  segment.title = "Stored segment " + std::to_string(index) + " — сохранённый отрезок";
  return segment;
}

// The account's live activity rows of the device: id, start and end.
std::map<std::string, std::pair<int64_t, int64_t>> liveRows(DevServer& server, const std::string& userId) {
  std::map<std::string, std::pair<int64_t, int64_t>> rows;
  for (const Json& row : server.rows("activity", userId)) {
    if (!row.value("deleted_at", Json()).is_null()) continue;
    EXPECT_EQ(row.value("device_id", ""), kDeviceId);
    rows[row.value("id", "")] = {parseTime(row["started_at"]).value_or(-1),
                                 parseTime(row["ended_at"]).value_or(-1)};
  }
  return rows;
}

int killCount() {
  const char* value = std::getenv("LUMORA_CRASH_KILLS");
  return value ? std::max(1, std::atoi(value)) : 36;
}

TEST(CrashConsistency, KilledAtRandomMomentsTheProgramLosesNothingStoredAndCarriesOn) {
  ScopedTimeZone zone("UTC");
  std::string error;
  std::unique_ptr<ProgramRig> rig = ProgramRig::start(&error);
  ASSERT_TRUE(rig) << error;
  const fs::path dataDir = rig->dataDir();
  const fs::path configDir = rig->home() / "config";

  // The account: a user of the stand-in with this computer's device row, as a confirmed connect
  // leaves them, and account.bin sealed with the rig's keyring as the program would seal it.
  DevServer& server = DevServer::shared();
  server.reset();
  const DevUser user = server.createUser("kim@example.com");
  const DevSession session = server.signIn(user.id);
  server.insertRow(user.id, "devices", Json{{"id", kDeviceId}});
  ASSERT_TRUE(rig->startKeyring(&error)) << error;
  {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", rig->busAddress().c_str());
    const Account account{server.siteUrl(),    server.anonKey(),     user.id,       user.email,
                          session.accessToken, session.refreshToken, 4102444800000, user.key};
    ASSERT_TRUE(saveAccount(systemFiles(), dataDir / "account.bin", account));
  }
  const std::map<std::string, std::optional<std::string>> site = {{"LUMORA_SITE_URL", server.siteUrl()}};

  // A long day already stored makes every append a large replacement, and yesterday's file
  // must come through untouched.
  Settings settings;
  settings.deviceId = kDeviceId;
  settings.recording = true;
  ASSERT_TRUE(saveSettings(systemFiles(), dataDir, settings));
  fs::create_directories(dataDir / "days");
  const int64_t now = systemNowMs();
  std::vector<Segment> today, yesterday;
  // The program runs in UTC: today's file holds what began since midnight, up to a minute ago.
  const int64_t midnight = now - now % 86400000;
  const int64_t spacing = std::max<int64_t>(1, (now - midnight - 60000) / 4000);
  for (int i = 0; i < 4000; ++i) today.push_back(seededSegment(midnight + i * spacing, i));
  for (int i = 0; i < 500; ++i) yesterday.push_back(seededSegment(now - 86400000 - 600000 + i * 1000, i));
  ASSERT_TRUE(writeDayFile(systemFiles(), dataDir, dayFileName(today.front().startMs), today));
  ASSERT_TRUE(writeDayFile(systemFiles(), dataDir, dayFileName(yesterday.front().startMs), yesterday));
  // The days already stored went up long ago: only what this run records is sent.
  SyncState sync;
  for (const Segment& segment : yesterday) sync.sent[segment.id] = segment.endMs;
  for (const Segment& segment : today) sync.sent[segment.id] = segment.endMs;
  sync.deleted = {"c0ffee00-1"};
  ASSERT_TRUE(saveSyncState(systemFiles(), dataDir / "sync.json", sync));
  const std::string yesterdayText =
      readFile(dataDir / "days" / (dayFileName(yesterday.front().startMs) + ".json"));

  std::set<std::string> stored = inspect(dataDir, configDir).segmentIds;
  ASSERT_EQ(stored.size(), today.size() + yesterday.size());
  const std::set<std::string> seeded = stored;

  uint64_t editor = rig->showApp("writer", "Draft — черновик");
  uint64_t viewer = rig->showApp("sketch.app v2", "Sketch");
  ASSERT_TRUE(editor && viewer);

  std::random_device seedSource;
  const unsigned seed = seedSource();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int kills = killCount();
  const int longEvery = std::max(18, kills / 20);  // lives long enough to finish a segment
  int temporaries = 0, appendsSeen = 0, clicks = 0, sentInProgress = 0;

  for (int round = 0; round < kills; ++round) {
    const bool longLife = round % longEvery == longEvery / 2;
    // Every other long life stays in one window past the second sync cycle, which sends the
    // segment in progress, and is killed before it ends.
    const bool staysInProgress = longLife && round / longEvery % 2 == 1;
    if (longLife) {
      // Recording on and no pause, so that a segment of the editor can be finished.
      std::optional<Settings> current = loadSettings(systemFiles(), dataDir);
      ASSERT_TRUE(current);
      current->recording = true;
      current->pausedUntilMs.reset();
      ASSERT_TRUE(saveSettings(systemFiles(), dataDir, *current));
    }
    rig->windows().setActiveWindow(longLife ? editor : (random() % 2 ? editor : viewer));
    rig->windows().resetIdle();
    std::optional<Process> program = rig->launch(site);
    ASSERT_TRUE(program);
    const auto started = std::chrono::steady_clock::now();

    if (staysInProgress) {
      const int64_t openedBy = systemNowMs() + 4000;
      testing::keepUserBusy(rig->windows(), 66s);
      // The second cycle, a minute after the first, sent the editor's segment while it went on.
      for (const auto& [id, times] : liveRows(server, user.id)) {
        if (times.first <= openedBy && times.first >= openedBy - 8000 && times.second > times.first)
          ++sentInProgress;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3000));
    } else if (longLife) {
      // 36 s in front, then another window: the tick that notices appends the finished segment,
      // and the kill falls somewhere around that append.
      testing::keepUserBusy(rig->windows(), 36s);
      rig->windows().setActiveWindow(viewer);
      auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 3000);
      while (std::chrono::steady_clock::now() < killAt) {
        Inspection seen = inspect(dataDir, configDir);
        if (seen.segmentIds.size() > stored.size()) {
          stored = seen.segmentIds;  // reported written: it must survive every later kill
          ++appendsSeen;
        }
        std::this_thread::sleep_for(5ms);
      }
    } else {
      // Settings rewritten from the tray's menu as fast as it answers, from the moment the tray
      // is up until the kill.
      const auto killAt = started + std::chrono::milliseconds(random() % 2500);
      std::optional<std::string> item;
      while (std::chrono::steady_clock::now() < killAt) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now());
        if (!item) {
          item = rig->nextItem(std::max(left, 1ms));
          continue;
        }
        if (rig->clickMenu(*item, random() % 3 ? "Record" : "Pause for an hour")) ++clicks;
      }
    }
    ASSERT_TRUE(program->running()) << "round " << round << ": " << readFile(rig->outputPath());
    std::optional<int> status = program->stop(SIGKILL, 5s);
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << "round " << round;

    Inspection after = inspect(dataDir, configDir);
    temporaries += after.leftoverTemporaries;
    for (const std::string& problem : after.problems) ADD_FAILURE() << "round " << round << ": " << problem;
    for (const std::string& id : stored) {
      ASSERT_TRUE(after.segmentIds.contains(id)) << "round " << round << ": lost " << id;
    }
    stored = after.segmentIds;
    ASSERT_EQ(readFile(dataDir / "days" / (dayFileName(yesterday.front().startMs) + ".json")), yesterdayText);
    if (HasFailure()) break;
    if ((round + 1) % 50 == 0) {
      std::printf("after %d kills: %zu segments stored, %d appends seen, all files read\n", round + 1,
                  stored.size(), appendsSeen);
      std::fflush(stdout);
    }
  }

  // A start after the last kill records as before and ends cleanly: the editor for 38 s, then
  // recording switched off from the tray, which stores the segment, and the next cycle sends it
  // with every deletion still queued.
  std::optional<Settings> current = loadSettings(systemFiles(), dataDir);
  ASSERT_TRUE(current);
  current->recording = true;
  current->pausedUntilMs.reset();
  ASSERT_TRUE(saveSettings(systemFiles(), dataDir, *current));
  rig->windows().setActiveWindow(editor);
  const int64_t lastStartMs = systemNowMs();
  std::optional<Process> program = rig->launch(site);
  ASSERT_TRUE(program);
  std::optional<std::string> item = rig->nextItem(20s);
  ASSERT_TRUE(item);
  testing::keepUserBusy(rig->windows(), 38s);
  ASSERT_TRUE(rig->clickMenu(*item, "Record"));
  // Settled once every recorded segment is on the account as stored and no deletion waits; the
  // checks below say what is amiss when that does not come.
  auto lastSegmentStored = [&](const Inspection& seen) {
    return std::ranges::any_of(seen.segments, [&](const auto& entry) {
      const Segment& segment = entry.second;
      return segment.app == "writer" && segment.startMs >= lastStartMs &&
             segment.endMs - segment.startMs >= 30000;
    });
  };
  auto settled = [&] {
    std::map<std::string, std::pair<int64_t, int64_t>> rows = liveRows(server, user.id);
    Inspection seen = inspect(dataDir, configDir);
    if (!lastSegmentStored(seen)) return false;
    for (const auto& [id, segment] : seen.segments) {
      auto row = rows.find(id);
      if (!seeded.contains(id) && (row == rows.end() || row->second.second != segment.endMs)) return false;
    }
    return loadSyncState(systemFiles(), dataDir / "sync.json").deleted.empty();
  };
  for (auto deadline = std::chrono::steady_clock::now() + 80s;
       !settled() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(500ms);
  }
  std::optional<int> status = program->stop(SIGTERM, 20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(exitCodeOf(*status), 0) << readFile(rig->outputPath());
  Inspection last = inspect(dataDir, configDir);
  EXPECT_TRUE(last.problems.empty()) << last.problems.front();
  for (const std::string& id : stored) EXPECT_TRUE(last.segmentIds.contains(id)) << "lost " << id;
  EXPECT_TRUE(lastSegmentStored(last)) << "the last start stored its segment";
  EXPECT_TRUE(loadSyncState(systemFiles(), dataDir / "sync.json").deleted.empty())
      << "every deletion reached the account";

  // The account holds what the day files hold, no more and no less, with the same times.
  std::map<std::string, std::pair<int64_t, int64_t>> recorded;
  for (const auto& [id, segment] : last.segments) {
    if (!seeded.contains(id)) recorded[id] = {segment.startMs, segment.endMs};
  }
  std::map<std::string, std::pair<int64_t, int64_t>> rows = liveRows(server, user.id);
  for (const auto& [id, times] : recorded) {
    auto row = rows.find(id);
    if (row == rows.end()) {
      ADD_FAILURE() << id << " is stored but not on the account";
    } else {
      EXPECT_EQ(row->second, times) << id;
    }
  }
  for (const auto& [id, times] : rows) {
    EXPECT_TRUE(recorded.contains(id))
        << id << " (" << times.second - times.first << " ms) is on the account only";
  }

  RecordProperty("kills", kills);
  RecordProperty("appends_seen_before_a_kill", appendsSeen);
  RecordProperty("leftover_temporaries", temporaries);
  RecordProperty("menu_clicks", clicks);
  RecordProperty("segments_recorded", static_cast<int>(recorded.size()));
  RecordProperty("rows_compared", static_cast<int>(rows.size()));
  EXPECT_GT(clicks, kills) << "the settings were hardly changed";
  EXPECT_GT(sentInProgress, 0) << "no segment was sent while in progress before a kill";
  std::printf(
      "kills=%d appends-seen=%d menu-clicks=%d leftover-temporaries=%d segments-recorded=%zu "
      "rows-compared=%zu "
      "sent-in-progress=%d\n",
      kills, appendsSeen, clicks, temporaries, recorded.size(), rows.size(), sentInProgress);
}

}  // namespace
}  // namespace lumora::testing
