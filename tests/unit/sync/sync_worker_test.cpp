#include "sync/sync_worker.h"

#include <gtest/gtest.h>

#include "store/data_files.h"
#include "store/day_files.h"
#include "store/day_window.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::FakeClock;
using testing::TempDir;

// A worker whose account needs neither renewal nor a heartbeat, so that a pass goes straight to
// the cycle and makes no request.
class SyncPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shared.dataDir = dir.path();
    shared.accountPath = dir.path() / "account.bin";
    shared.syncPath = dir.path() / "sync.json";
    MutexLock lock(shared.mutex);
    shared.settings.deviceId = "0a1b2c3d";
    shared.settings.dayStartHour = 4;
    shared.account = Account{"http://127.0.0.1:9",
                             "anon",
                             "u1",
                             "a@b.c",
                             "t",
                             "r",
                             clock.nowMs + 3600000,
                             "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8="};
    shared.seenAtMs = clock.nowMs;
    hooks.now = clock.function();
    hooks.cycle = [this](const Account&, const std::string& deviceId, const std::vector<Segment>&,
                         SyncState& sync, int64_t nowMs, bool) -> Result<CycleResult> {
      ++cycles;
      EXPECT_EQ(deviceId, "0a1b2c3d");
      EXPECT_EQ(nowMs, clock.nowMs);
      sync.sent["0a1b2c3d-1"] = 5;  // progress made before any failure
      if (during) during();
      return outcome;
    };
  }

  void pass() { runSyncPass(shared, state, hooks); }

  TempDir dir;
  FakeClock clock;
  SharedState shared;
  SyncWorkerState state;
  SyncWorkerHooks hooks;
  int cycles = 0;
  Result<CycleResult> outcome = CycleResult{};
  std::function<void()> during;
};

TEST_F(SyncPassTest, FailedCycleKeepsProgressAndRetriesAfterAMinute) {
  outcome = failure("http 503");
  pass();
  {
    MutexLock lock(shared.mutex);
    EXPECT_EQ(shared.syncError, "http 503");
    EXPECT_EQ(shared.syncedAtMs, clock.nowMs);
    EXPECT_EQ(shared.ledger.record().sent.at("0a1b2c3d-1"), 5);
    shared.seenAtMs = clock.nowMs + 60000;  // keep the heartbeat quiet
  }
  EXPECT_EQ(loadSyncState(systemFiles(), shared.syncPath).sent.at("0a1b2c3d-1"), 5);

  clock.advance(59999);
  pass();
  EXPECT_EQ(cycles, 1);
  clock.advance(1);
  outcome = CycleResult{{}, {Goal{"g1", "Work", "#fff", std::nullopt}}, std::nullopt, true};
  pass();
  EXPECT_EQ(cycles, 2);
  MutexLock lock(shared.mutex);
  EXPECT_FALSE(shared.syncError);
  EXPECT_EQ(shared.goals.size(), 1u);
  EXPECT_TRUE(shared.settings.recognize);
}

TEST_F(SyncPassTest, DayStartHourIsAdoptedOnlyFromTheAllowedValues) {
  struct Case {
    uint32_t hour;
    uint32_t expected;
  };
  for (const Case& c : {Case{7, 4}, Case{1, 4}, Case{3, 4}, Case{5, 5}, Case{0, 0}, Case{6, 6}}) {
    {
      MutexLock lock(shared.mutex);
      shared.settings.dayStartHour = 4;
      shared.syncedAtMs = 0;
    }
    outcome = CycleResult{{}, {}, c.hour, std::nullopt};
    pass();
    MutexLock lock(shared.mutex);
    EXPECT_EQ(shared.settings.dayStartHour, c.expected) << c.hour;
    if (c.expected != 4) {
      std::optional<Settings> saved = loadSettings(systemFiles(), dir.path());
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->dayStartHour, c.expected);
    }
  }
}

TEST_F(SyncPassTest, CycleOfAnAccountDisconnectedOrReplacedMeanwhileIsDiscarded) {
  for (bool replaced : {false, true}) {
    {
      MutexLock lock(shared.mutex);
      shared.account = Account{"http://127.0.0.1:9",
                               "anon",
                               "u1",
                               "a@b.c",
                               "t",
                               "r",
                               clock.nowMs + 3600000,
                               "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8="};
      shared.syncedAtMs = 0;
      shared.ledger.reset();
      shared.goals.clear();
    }
    outcome = CycleResult{{}, {Goal{"g1", "Old", "#000", std::nullopt}}, std::nullopt, std::nullopt};
    during = [&, replaced] {
      MutexLock lock(shared.mutex);
      if (replaced) {
        shared.account->userId = "u2";
      } else {
        shared.account.reset();
      }
      shared.ledger.reset();
    };
    pass();
    MutexLock lock(shared.mutex);
    EXPECT_TRUE(shared.ledger.record().sent.empty()) << replaced;
    EXPECT_TRUE(shared.goals.empty()) << replaced;
    EXPECT_EQ(shared.syncedAtMs, 0) << replaced;
    EXPECT_FALSE(std::filesystem::exists(shared.syncPath)) << replaced;
  }
}

TEST_F(SyncPassTest, CycleSeesRecentDaysAndTheSegmentInProgress) {
  testing::ScopedTimeZone zone("UTC");
  DayWindow window = todayWindow(4, clock.nowMs);
  auto stored = [](std::string id, int64_t start) {
    return Segment{std::move(id), start, start + 60000, "code"};
  };
  {
    MutexLock lock(shared.mutex);
    std::filesystem::create_directories(dir.path() / "days");
    ASSERT_TRUE(
        appendSegment(systemFiles(), dir.path(), stored("0a1b2c3d-old", window.startMs - 86400000 - 120000)));
    ASSERT_TRUE(
        appendSegment(systemFiles(), dir.path(), stored("0a1b2c3d-edge", window.startMs - 86400000 - 30000)));
    ASSERT_TRUE(
        appendSegment(systemFiles(), dir.path(), stored("0a1b2c3d-yesterday", window.startMs - 3600000)));
    shared.current = Segment{"0a1b2c3d-9", clock.nowMs - 60000, clock.nowMs, "code", {}, {}, {}, "t"};
  }
  std::vector<std::string> seen;
  hooks.cycle = [&](const Account&, const std::string&, const std::vector<Segment>& segments, SyncState&,
                    int64_t, bool) -> Result<CycleResult> {
    for (const Segment& s : segments) seen.push_back(s.id);
    return CycleResult{};
  };
  pass();
  EXPECT_EQ(seen, (std::vector<std::string>{"0a1b2c3d-edge", "0a1b2c3d-yesterday", "0a1b2c3d-9"}));
}

TEST_F(SyncPassTest, ASegmentInProgressOfNoLengthIsNotSent) {
  std::vector<std::vector<std::string>> seen;
  hooks.cycle = [&](const Account&, const std::string&, const std::vector<Segment>& segments, SyncState&,
                    int64_t, bool) -> Result<CycleResult> {
    seen.emplace_back();
    for (const Segment& s : segments) seen.back().push_back(s.id);
    MutexLock lock(shared.mutex);
    shared.current.reset();  // finished meanwhile, too short to keep
    return CycleResult{};
  };
  for (int64_t lengthMs : {0, 2000}) {
    {
      MutexLock lock(shared.mutex);
      shared.syncedAtMs = 0;
      shared.current = Segment{"0a1b2c3d-" + std::to_string(lengthMs),
                               clock.nowMs - lengthMs,
                               clock.nowMs,
                               "code",
                               {},
                               {},
                               {},
                               "t"};
    }
    pass();
  }
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{}, {"0a1b2c3d-2000"}}));
  // Only the one that went up has a row to delete.
  MutexLock lock(shared.mutex);
  EXPECT_EQ(shared.ledger.record().deleted, std::vector<std::string>{"0a1b2c3d-2000"});
}

TEST_F(SyncPassTest, NoAccountNoWork) {
  {
    MutexLock lock(shared.mutex);
    shared.account.reset();
  }
  pass();
  EXPECT_EQ(cycles, 0);
}

}  // namespace
}  // namespace lumora
