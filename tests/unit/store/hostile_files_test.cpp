// The store against a data directory that is not as the program left it: a day file that became
// a directory, and a file that cannot be written. Planted links and files of other users, and a
// full disk, are made the POSIX way in hostile_files_posix_test.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "data_dir_test_fixture.h"
#include "platform/log.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

using testing::kDayMs;
using testing::segmentAt;
using HostileDataDir = testing::DataDirTest;

TEST_F(HostileDataDir, ADayFileThatIsADirectoryIsSkippedAndKeptAsideOnTheNextAppend) {
  const int64_t yesterday = kDayMs - 86400000;
  ASSERT_TRUE(appendSegment(dir.path(), segmentAt(yesterday)));
  fs::create_directories(dayPath(kDayMs));
  writeFile(dayPath(kDayMs) / "inside.txt", "someone's file");

  std::vector<Segment> range = loadRange(dir.path(), yesterday - 1000, kDayMs + 3600000);
  ASSERT_EQ(range.size(), 1u);
  EXPECT_EQ(range[0].id, segmentAt(yesterday).id);
  EXPECT_TRUE(readDayFile(dir.path(), dayFileName(kDayMs)).empty());

  ASSERT_TRUE(appendSegment(dir.path(), segmentAt(kDayMs)));
  std::vector<Segment> today = readDayFile(dir.path(), dayFileName(kDayMs));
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
  Result<void> first = saveSettings(dir.path(), settings);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("rename"), std::string::npos) << first.error();
  EXPECT_FALSE(saveSettings(dir.path(), settings));
  EXPECT_EQ(failures(), 1);
  int leftovers = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".tmp") ++leftovers;
  }
  EXPECT_EQ(leftovers, 0) << "a failed write leaves no temporary file behind";

  fs::remove_all(settingsFile);
  EXPECT_TRUE(saveSettings(dir.path(), settings));
  fs::remove(settingsFile);
  fs::create_directories(settingsFile / "inside");
  EXPECT_FALSE(saveSettings(dir.path(), settings));
  EXPECT_EQ(failures(), 2);
  setLogPath({});
}

}  // namespace
}  // namespace lumora
