// The checkpoint of the segment in progress: when the collector writes it, and what start-up
// makes of one that a crash left behind.

#include "collect/current_checkpoint.h"

#include <gtest/gtest.h>

#include <set>

#include "checkpoint_test_fixture.h"
#include "collect/collector.h"
#include "collect/segment_builder.h"
#include "platform/log.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "store/segment_checkpoint.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "support/faulty_files.h"
#include "support/read_only_folder.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::FakeClock;
using testing::FakeDesktop;
using testing::TempDir;
namespace fs = std::filesystem;

using testing::CheckpointTest;
using testing::kStartMs;
using testing::segmentOf;

TEST_F(CheckpointTest, WrittenWhenTheNamesChangeWhenLongEnoughToKeepAndOnceAMinuteAfter) {
  MutexLock lock(shared.mutex);
  std::optional<CheckpointMark> mark;
  shared.current = segmentOf(kStartMs, 0);
  struct Step {
    const char* what;
    int64_t nowMs;  // after kStartMs
    int64_t endMs;  // the segment's last moment, after kStartMs
    std::optional<std::string> channel;
    int64_t heldEndMs;  // what the checkpoint then holds, after kStartMs
  };
  const std::vector<Step> steps = {
      {"a segment opens", 0, 0, std::nullopt, 0},
      {"it goes on", 2000, 2000, std::nullopt, 0},
      {"a moment short of being kept", 29999, 29999, std::nullopt, 0},
      {"long enough to be kept", 30000, 30000, std::nullopt, 30000},
      {"59 s on", 59000, 59000, std::nullopt, 30000},
      {"a minute after that", 90000, 90000, std::nullopt, 90000},
      {"a channel arrives", 92000, 92000, "Fireship", 92000},
      {"half a minute on", 122000, 122000, "Fireship", 92000},
      {"the clock was set back", 30000, 122000, "Fireship", 122000},
  };
  for (const Step& step : steps) {
    shared.current->endMs = kStartMs + step.endMs;
    shared.current->title = std::string("Draft at ") + step.what;  // not a name: no write of its own
    shared.current->channel = step.channel;
    keepCheckpoint(systemFiles(), shared.dataDir, shared.current, mark, kStartMs + step.nowMs);
    std::optional<Segment> held = onDisk();
    ASSERT_TRUE(held) << step.what;
    EXPECT_EQ(held->endMs, kStartMs + step.heldEndMs) << step.what;
  }
  EXPECT_EQ(onDisk()->channel, "Fireship");

  // Another segment is written at once; none in progress removes the checkpoint.
  shared.current = segmentOf(kStartMs + 100000, 0, "sketch");
  keepCheckpoint(systemFiles(), shared.dataDir, shared.current, mark, kStartMs + 100000);
  ASSERT_TRUE(onDisk());
  EXPECT_EQ(onDisk()->app, "sketch");
  shared.current.reset();
  keepCheckpoint(systemFiles(), shared.dataDir, shared.current, mark, kStartMs + 102000);
  EXPECT_FALSE(fs::exists(checkpointPath(dir.path())));
}

// The collector over a fake desktop, so that the writes of a real day can be counted.
TEST_F(CheckpointTest, AnHourInOneApplicationCostsSixtyOneWrites) {
  FakeClock clock;
  Collector collector;
  auto desktop = std::make_unique<FakeDesktop>(clock);
  FakeDesktop& screen = *desktop;
  collector.desktop = std::move(desktop);
  collector.now = clock.function();
  collector.ownName = "lumora";
  {
    MutexLock lock(shared.mutex);
    shared.settings.deviceId = "1a2b3c4d";
    shared.settings.recording = true;
  }
  WindowId window = screen.show("writer", "Draft 0");
  // The content changes with every write (its end moves on), so counting the versions seen after
  // each tick counts the writes.
  std::set<int64_t> versions;
  const int kTicksPerHour = 3600 / 2;
  for (int tick = 0; tick < kTicksPerHour; ++tick) {
    clock.advance(kTickPeriodMs);
    screen.windows[window].title = "Draft " + std::to_string(tick);  // a title that never rests
    collectorTick(collector, shared, {});
    std::optional<Segment> held = onDisk();
    ASSERT_TRUE(held) << tick;
    versions.insert(held->endMs);
  }
  // One as it opens, one once it lasts 30 s, then one a minute.
  EXPECT_EQ(versions.size(), 61u);
  RecordProperty("checkpoint_writes_per_hour", static_cast<int>(versions.size()));

  // Recording is switched off from the window: the segment is stored and, by the next tick, the
  // checkpoint is gone, although that tick records nothing.
  {
    MutexLock lock(shared.mutex);
    shared.settings.recording = false;
    std::optional<Segment> finished = finishCurrent(shared);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), *finished));
  }
  clock.advance(kTickPeriodMs);
  collectorTick(collector, shared, {});
  EXPECT_FALSE(fs::exists(checkpointPath(dir.path())));
}

TEST_F(CheckpointTest, StartUpFinishesWhatACrashLeftInProgress) {
  struct Case {
    const char* what;
    Segment checkpoint;
    bool connected = false;
    bool inSent = false;
    bool deletionQueued = false;  // by the user before the crash
    bool excluded = false;
    bool stored;
    bool deletionExpected;
  };
  const std::vector<Case> cases = {
      {"long enough", segmentOf(kStartMs, 45000), false, false, false, false, true, false},
      {"exactly 30 s", segmentOf(kStartMs, 30000), true, false, false, false, true, false},
      {"too short, never connected", segmentOf(kStartMs, 29999), false, false, false, false, false, false},
      {"too short, connected", segmentOf(kStartMs, 12000), true, false, false, false, false, true},
      {"of no length, connected", segmentOf(kStartMs, 0), true, false, false, false, false, true},
      {"too short, known as sent", segmentOf(kStartMs, 12000), false, true, false, false, false, true},
      {"deleted by the user", segmentOf(kStartMs, 45000), true, false, true, false, false, true},
      {"of an excluded application", segmentOf(kStartMs, 45000), true, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.path() / "days");
    fs::create_directories(dir.path() / "days");
    MutexLock lock(shared.mutex);
    SyncState record;
    if (c.inSent) record.sent[c.checkpoint.id] = c.checkpoint.endMs;
    if (c.deletionQueued) record.deleted = {c.checkpoint.id};
    shared.ledger = UploadLedger(record);
    shared.settings.excluded = c.excluded ? std::vector<std::string>{"WRITER"} : std::vector<std::string>{};
    shared.account.reset();
    if (c.connected) shared.account.emplace().userId = "u";
    ASSERT_TRUE(saveCheckpoint(systemFiles(), dir.path(), c.checkpoint));

    recoverCheckpoint(shared);
    std::vector<Segment> day = readDayFile(systemFiles(), dir.path(), dayFileName(kStartMs));
    EXPECT_EQ(day == std::vector<Segment>{c.checkpoint}, c.stored) << c.what;
    if (!c.stored) {
      EXPECT_TRUE(day.empty()) << c.what;
    }
    EXPECT_EQ(shared.ledger.record().deleted == std::vector<std::string>{c.checkpoint.id}, c.deletionExpected)
        << c.what;
    EXPECT_EQ(loadSyncState(systemFiles(), shared.syncPath).deleted, shared.ledger.record().deleted)
        << c.what;
    EXPECT_FALSE(fs::exists(checkpointPath(dir.path()))) << c.what;
  }
}

TEST_F(CheckpointTest, AStretchAlreadyStoredStaysAsStoredAndOneThatCannotBeStoredWaits) {
  MutexLock lock(shared.mutex);
  // Stored by "quit" a moment after the last checkpoint: the day file has the later end.
  Segment stored = segmentOf(kStartMs, 50000);
  ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), stored));
  ASSERT_TRUE(saveCheckpoint(systemFiles(), dir.path(), segmentOf(kStartMs, 40000)));
  recoverCheckpoint(shared);
  EXPECT_EQ(readDayFile(systemFiles(), dir.path(), dayFileName(kStartMs)), std::vector<Segment>{stored});
  EXPECT_FALSE(fs::exists(checkpointPath(dir.path())));

  // The day file cannot be written (a read-only disk): the checkpoint stays for the next start.
  Segment next = segmentOf(kStartMs + 86400000, 40000);
  ASSERT_TRUE(saveCheckpoint(systemFiles(), dir.path(), next));
  {
    testing::ReadOnlyFolder readOnly(dir.path() / "days");
    if (!readOnly.active()) GTEST_SKIP() << "cannot make a folder read-only here";
    recoverCheckpoint(shared);
  }
  EXPECT_EQ(loadCheckpoint(systemFiles(), dir.path()), next);
  EXPECT_TRUE(readDayFile(systemFiles(), dir.path(), dayFileName(next.startMs)).empty());
  EXPECT_TRUE(shared.ledger.record().deleted.empty());
  recoverCheckpoint(shared);
  EXPECT_EQ(readDayFile(systemFiles(), dir.path(), dayFileName(next.startMs)), std::vector<Segment>{next});

  // A checkpoint that is not a segment, or whose time has no date, is dropped.
  for (const std::string& text :
       {std::string("{\"id\":"), dumpCompact(segmentToJson(segmentOf(INT64_MAX - 1, 0)))}) {
    testing::writeFile(checkpointPath(dir.path()), text);
    recoverCheckpoint(shared);
    EXPECT_FALSE(fs::exists(checkpointPath(dir.path()))) << text;
  }
}

// A stored segment's checkpoint that cannot be removed would be finished again at every start:
// the window says that the day files cannot be written until it goes.
TEST_F(CheckpointTest, ACheckpointThatCannotBeRemovedIsAProblemOfTheDayFilesUntilItGoes) {
  testing::FaultyFiles files;
  shared.files = &files;
  MutexLock lock(shared.mutex);
  const Segment left = segmentOf(kStartMs, 40000);
  ASSERT_TRUE(saveCheckpoint(files, dir.path(), left));
  files.failFrom(testing::FileCall::kRemove, 1, "Read-only file system", "current.json");
  recoverCheckpoint(shared);
  EXPECT_EQ(readDayFile(files, dir.path(), dayFileName(kStartMs)), std::vector<Segment>{left});
  std::optional<std::string> problem = storageProblem(shared);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("Read-only file system"), std::string::npos) << *problem;

  // Finished again, it is stored already: the day file keeps it once, and the problem ends.
  files.heal();
  recoverCheckpoint(shared);
  EXPECT_EQ(readDayFile(files, dir.path(), dayFileName(kStartMs)), std::vector<Segment>{left});
  EXPECT_FALSE(fs::exists(checkpointPath(dir.path())));
  EXPECT_FALSE(storageProblem(shared));
}

}  // namespace
}  // namespace lumora
