// The store against a data directory that is not as the program left it: a day file that became
// a directory. The full disk is in full_disk_posix_test.cpp.

#include <gtest/gtest.h>

#include "store/data_files.h"
#include "store/day_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

constexpr int64_t kDayMs = 1718000000000;  // 2024-06-10 06:13:20 UTC

Segment segmentAt(int64_t startMs, const std::string& app = "writer") {
  Segment segment;
  segment.id = "d00dfeed-" + std::to_string(startMs);
  segment.startMs = startMs;
  segment.endMs = startMs + 45000;
  segment.app = app;
  segment.title = "Title of " + app;
  return segment;
}

class HostileDataDir : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir.path() / "days"); }
  fs::path dayPath(int64_t ms) const { return dir.path() / "days" / (dayFileName(ms) + ".json"); }

  testing::ScopedTimeZone zone{"UTC"};
  TempDir dir;
};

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

}  // namespace
}  // namespace lumora
