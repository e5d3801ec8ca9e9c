// The store against a data directory that is not as the program left it: a day file that became
// a directory, a file that cannot be written, and, through files that fail where the test asks,
// a full disk, a damaged file that cannot be moved aside and a folder that cannot be listed.
// Planted links and files of other users, and a write cut short, are made the POSIX way in
// hostile_files_posix_test.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "data_dir_test_fixture.h"
#include "platform/log.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "store/segment_checkpoint.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::FaultyFiles;
using testing::FileCall;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

using testing::kDayMs;
using testing::segmentAt;
using HostileDataDir = testing::DataDirTest;

TEST_F(HostileDataDir, ADayFileThatIsADirectoryIsSkippedAndKeptAsideOnTheNextAppend) {
  const int64_t yesterday = kDayMs - 86400000;
  ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), segmentAt(yesterday)));
  fs::create_directories(dayPath(kDayMs));
  writeFile(dayPath(kDayMs) / "inside.txt", "someone's file");

  std::vector<Segment> range = loadRange(systemFiles(), dir.path(), yesterday - 1000, kDayMs + 3600000);
  ASSERT_EQ(range.size(), 1u);
  EXPECT_EQ(range[0].id, segmentAt(yesterday).id);
  EXPECT_TRUE(readDayFile(systemFiles(), dir.path(), dayFileName(kDayMs)).empty());

  ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), segmentAt(kDayMs)));
  std::vector<Segment> today = readDayFile(systemFiles(), dir.path(), dayFileName(kDayMs));
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0], segmentAt(kDayMs));
  // What the directory held is still there, beside the fresh day file.
  int asideCount = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "days")) {
    if (entry.path().filename().string().starts_with(dayFileName(kDayMs) + ".json.bad-")) {
      ++asideCount;
      EXPECT_EQ(readFile(entry.path() / "inside.txt"), "someone's file");
    }
  }
  EXPECT_EQ(asideCount, 1);
}

TEST_F(HostileDataDir, AWriteThatFailsIsLoggedOnceUntilItSucceedsAgain) {
  const fs::path log = dir.path() / "lumora.log";
  setLogPath(log);
  auto failures = [&] {
    std::istringstream lines(fs::exists(log) ? readFile(log) : "");
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" files: cannot write ") != std::string::npos) {
        EXPECT_NE(line.find("settings.json"), std::string::npos) << line;
        ++count;
      }
    }
    return count;
  };
  // settings.json cannot be replaced while a folder with something in it stands at its name.
  const fs::path settingsFile = dir.path() / "settings.json";
  fs::create_directories(settingsFile / "inside");
  Settings settings;
  settings.deviceId = "d00dfeed";
  Result<void> first = saveSettings(systemFiles(), dir.path(), settings);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("rename"), std::string::npos) << first.error();
  EXPECT_FALSE(saveSettings(systemFiles(), dir.path(), settings));
  EXPECT_EQ(failures(), 1);
  int leftovers = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".tmp") ++leftovers;
  }
  EXPECT_EQ(leftovers, 0) << "a failed write leaves no temporary file behind";

  fs::remove_all(settingsFile);
  EXPECT_TRUE(saveSettings(systemFiles(), dir.path(), settings));
  fs::remove(settingsFile);
  fs::create_directories(settingsFile / "inside");
  EXPECT_FALSE(saveSettings(systemFiles(), dir.path(), settings));
  EXPECT_EQ(failures(), 2);
  setLogPath({});
}

TEST_F(HostileDataDir, OnAFullDiskWritesFailAndLeaveWhatWasStored) {
  FaultyFiles files;
  // The settings, the sync state and twenty segments fit; the disk is full from the next write on.
  files.failFrom(FileCall::kReplace, 23, "No space left on device");
  Settings settings;
  settings.deviceId = "d00dfeed";
  settings.recording = true;
  ASSERT_TRUE(saveSettings(files, dir.path(), settings));
  SyncState sync;
  sync.deleted = {"d00dfeed-1"};
  ASSERT_TRUE(saveSyncState(files, dir.path() / "sync.json", sync));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(appendSegment(files, dir.path(), segmentAt(kDayMs + i * 60000)));
  const std::string dayText = readFile(dayPath(kDayMs));
  const std::string settingsText = readFile(dir.path() / "settings.json");
  const std::string syncText = readFile(dir.path() / "sync.json");

  Segment next = segmentAt(kDayMs + 40 * 60000);
  Result<void> appended = appendSegment(files, dir.path(), next);
  ASSERT_FALSE(appended);
  EXPECT_NE(appended.error().find("No space left on device"), std::string::npos) << appended.error();
  settings.excluded = {"editor"};
  EXPECT_FALSE(saveSettings(files, dir.path(), settings));
  sync.deleted.push_back("d00dfeed-2");
  EXPECT_FALSE(saveSyncState(files, dir.path() / "sync.json", sync));
  EXPECT_FALSE(saveCheckpoint(files, dir.path(), next));
  EXPECT_FALSE(removeSegment(files, dir.path(), segmentAt(kDayMs)));

  EXPECT_EQ(readFile(dayPath(kDayMs)), dayText);
  EXPECT_EQ(readFile(dir.path() / "settings.json"), settingsText);
  EXPECT_EQ(readFile(dir.path() / "sync.json"), syncText);
  EXPECT_EQ(readDayFile(files, dir.path(), dayFileName(kDayMs)).size(), 20u);
  EXPECT_FALSE(loadCheckpoint(files, dir.path()));

  // Once there is room again, writing carries on.
  files.heal();
  ASSERT_TRUE(appendSegment(files, dir.path(), next));
  EXPECT_EQ(readDayFile(files, dir.path(), dayFileName(kDayMs)).size(), 21u);
}

// A damaged file is moved aside before anything is written in its place; when it cannot be moved,
// nothing is written over it and the append says why.
TEST_F(HostileDataDir, ADamagedDayFileThatCannotBeMovedAsideIsNotWrittenOver) {
  FaultyFiles files;
  writeFile(dayPath(kDayMs), "[{\"torn");
  files.failFrom(FileCall::kRename, 1, "Permission denied");
  Result<void> appended = appendSegment(files, dir.path(), segmentAt(kDayMs));
  ASSERT_FALSE(appended);
  EXPECT_NE(appended.error().find("aside"), std::string::npos) << appended.error();
  EXPECT_NE(appended.error().find("Permission denied"), std::string::npos) << appended.error();
  EXPECT_EQ(readFile(dayPath(kDayMs)), "[{\"torn");
  EXPECT_EQ(files.calls(FileCall::kReplace), 0);

  files.heal();
  ASSERT_TRUE(appendSegment(files, dir.path(), segmentAt(kDayMs)));
  EXPECT_EQ(readDayFile(files, dir.path(), dayFileName(kDayMs)), std::vector<Segment>{segmentAt(kDayMs)});
}

TEST_F(HostileDataDir, AFolderThatCannotBeListedIsReportedAndLeftAsItIs) {
  FaultyFiles files;
  const fs::path days = dir.path() / "days";
  const fs::path leftover = days / (dayFileName(kDayMs) + ".json.0123456789abcdef.tmp");
  writeFile(leftover, "cut short");
  files.failFrom(FileCall::kList, 1, "Input/output error");
  Result<void> swept = removeStaleTemporaries(files, days, std::chrono::seconds(0));
  ASSERT_FALSE(swept);
  EXPECT_NE(swept.error().find("Input/output error"), std::string::npos) << swept.error();
  EXPECT_TRUE(fs::exists(leftover));
  EXPECT_TRUE(removeStaleTemporaries(files, dir.path() / "missing", std::chrono::seconds(0)))
      << "a folder that is not there has nothing left in it";

  files.heal();
  ASSERT_TRUE(removeStaleTemporaries(files, days, std::chrono::seconds(0)));
  EXPECT_FALSE(fs::exists(leftover));
}

}  // namespace
}  // namespace lumora
