// Day files are kept parsed between reads. A file rewritten within one tick of the file
// system's clock can keep the same time and size; what this process wrote must still be read.

#include <gtest/gtest.h>

#include "store/day_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

Segment segment(const std::string& app) {
  Segment s;
  s.startMs = 1718000000000;
  s.endMs = s.startMs + 40000;
  s.id = "0a1b2c3d-" + std::to_string(s.startMs);
  s.app = app;
  s.title = "same length";
  return s;
}

TEST(DayFileCache, ARewriteWithTheSameTimeAndSizeIsReadAgain) {
  testing::ScopedTimeZone zone("UTC");
  testing::TempDir dir;
  fs::create_directories(dir.path() / "days");
  const std::string date = dayFileName(segment("a").startMs);
  const fs::path path = dir.path() / "days" / (date + ".json");

  ASSERT_TRUE(writeDayFile(systemFiles(), dir.path(), date, {segment("alpha")}));
  const fs::file_time_type stamp = fs::last_write_time(path);
  ASSERT_EQ(readDayFile(systemFiles(), dir.path(), date).at(0).app, "alpha");  // now kept parsed

  ASSERT_TRUE(writeDayFile(systemFiles(), dir.path(), date, {segment("omega")}));
  fs::last_write_time(path, stamp);  // as when both writes fall within one clock tick
  ASSERT_EQ(fs::file_size(path), testing::readFile(path).size());
  std::vector<Segment> read = readDayFile(systemFiles(), dir.path(), date);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].app, "omega");

  // An append on top of it keeps what the rewrite stored.
  Segment later = segment("later");
  later.startMs += 60000;
  later.endMs += 60000;
  later.id = "0a1b2c3d-" + std::to_string(later.startMs);
  ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), later));
  read = readDayFile(systemFiles(), dir.path(), date);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].app, "omega");
}

// A day file restored from a copy (cp -p, rsync -t) can have the size and the modification time
// of the file it replaces. The next view must show the restored content, and the next append
// must keep it.
TEST(DayFileCache, AnOutsideRestoreWithTheSameTimeAndSizeIsReadAgainAndKept) {
  testing::ScopedTimeZone zone("UTC");
  struct Case {
    const char* what;
    bool inPlace;  // written into the same file rather than renamed over it
  };
  for (const Case& c : {Case{"replaced by a rename", false}, Case{"rewritten in place", true}}) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "days");
    const std::string date = dayFileName(segment("a").startMs);
    const fs::path path = dir.path() / "days" / (date + ".json");
    ASSERT_TRUE(writeDayFile(systemFiles(), dir.path(), date, {segment("alpha")}));
    const std::string restored =
        testing::readFile(path).replace(testing::readFile(path).find("alpha"), 5, "omega");
    const fs::file_time_type stamp = fs::last_write_time(path);
    ASSERT_EQ(readDayFile(systemFiles(), dir.path(), date).at(0).app, "alpha");  // now kept parsed

    // Another program restores the file: same size, same modification time.
    if (c.inPlace) {
      testing::writeFile(path, restored);
    } else {
      testing::writeFile(dir.path() / "restore.tmp", restored);
      fs::rename(dir.path() / "restore.tmp", path);
    }
    fs::last_write_time(path, stamp);
    ASSERT_EQ(fs::file_size(path), restored.size());
    if (!c.inPlace) {
      EXPECT_EQ(readDayFile(systemFiles(), dir.path(), date).at(0).app, "omega") << c.what;
    }

    Segment later = segment("later");
    later.startMs += 60000;
    later.endMs += 60000;
    later.id = "0a1b2c3d-" + std::to_string(later.startMs);
    ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), later));
    std::vector<Segment> read = readDayFile(systemFiles(), dir.path(), date);
    ASSERT_EQ(read.size(), 2u) << c.what;
    EXPECT_EQ(read[0].app, "omega") << c.what;
    EXPECT_EQ(read[1].app, "later") << c.what;
  }
}

}  // namespace
}  // namespace lumora
