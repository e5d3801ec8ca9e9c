#include "store/day_files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::localMs;
using testing::readFile;
using testing::ScopedTimeZone;
using testing::TempDir;
using testing::writeFile;

Segment segmentAt(int64_t start, int64_t end, std::string app = "code") {
  return Segment{"dev-" + std::to_string(start), start, end, std::move(app), {}, {}, {}, "title"};
}

class DayFilesTest : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{"Europe/Berlin"};
  TempDir dir_;
  std::filesystem::path days_ = dir_.path() / "days";
  void SetUp() override { std::filesystem::create_directories(days_); }
};

TEST_F(DayFilesTest, SegmentPastMidnightStaysInItsStartDateAndIsFoundNextDay) {
  Segment late = segmentAt(localMs(2025, 3, 1, 23, 50), localMs(2025, 3, 2, 0, 20));
  ASSERT_TRUE(appendSegment(systemFiles(), dir_.path(), late));
  EXPECT_TRUE(std::filesystem::exists(days_ / "2025-03-01.json"));
  EXPECT_FALSE(std::filesystem::exists(days_ / "2025-03-02.json"));
  std::vector<Segment> next =
      loadRange(systemFiles(), dir_.path(), localMs(2025, 3, 2, 0), localMs(2025, 3, 3, 0));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], late);  // whole, not clipped
}

TEST_F(DayFilesTest, LoadRangeKeepsOverlapsInDateAndFileOrder) {
  Segment a = segmentAt(localMs(2025, 3, 1, 10), localMs(2025, 3, 1, 11));
  Segment b = segmentAt(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 9, 30));  // appended later, earlier start
  Segment c = segmentAt(localMs(2025, 3, 2, 8), localMs(2025, 3, 2, 9));
  Segment touching = segmentAt(localMs(2025, 3, 1, 7), localMs(2025, 3, 1, 8));  // ends exactly at the start
  for (const Segment& s : {a, b, c, touching}) ASSERT_TRUE(appendSegment(systemFiles(), dir_.path(), s));
  std::vector<Segment> got =
      loadRange(systemFiles(), dir_.path(), localMs(2025, 3, 1, 8), localMs(2025, 3, 2, 8, 30));
  EXPECT_EQ(got, (std::vector<Segment>{a, b, c}));
}

TEST_F(DayFilesTest, AVeryLongRangeReadsTheFilesThatExistInDateOrder) {
  Segment ancient = segmentAt(localMs(1971, 1, 2, 10), localMs(1971, 1, 2, 11));
  Segment recent = segmentAt(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 10));
  Segment far = segmentAt(localMs(2400, 6, 1, 9), localMs(2400, 6, 1, 10));
  for (const Segment& s : {far, recent, ancient}) ASSERT_TRUE(appendSegment(systemFiles(), dir_.path(), s));
  // Files no day is named by are not read.
  writeFile(days_ / "2025-02-30.json", readFile(days_ / "2025-03-01.json"));
  writeFile(days_ / "notes.json", readFile(days_ / "2025-03-01.json"));
  // From the start of the clock to past the end of the calendar: billions of days, a few files.
  EXPECT_EQ(loadRange(systemFiles(), dir_.path(), 0, INT64_MAX / 2),
            (std::vector<Segment>{ancient, recent, far}));
  EXPECT_EQ(loadRange(systemFiles(), dir_.path(), localMs(2000, 1, 1, 0), localMs(2100, 1, 1, 0)),
            std::vector<Segment>{recent});
}

TEST_F(DayFilesTest, AppendOfAKnownIdAndRemoveOfAnUnknownIdLeaveTheFileAlone) {
  Segment s = segmentAt(localMs(2025, 3, 1, 10), localMs(2025, 3, 1, 11));
  ASSERT_TRUE(appendSegment(systemFiles(), dir_.path(), s));
  std::filesystem::path file = days_ / "2025-03-01.json";
  // Hand-formatted content shows that nothing rewrote the file.
  std::string custom = "[" + dumpCompact(segmentToJson(s)) + "]   ";
  writeFile(file, custom);
  auto stamp = std::filesystem::last_write_time(file);
  Segment changed = s;
  changed.endMs += 1000;
  EXPECT_TRUE(appendSegment(systemFiles(), dir_.path(), changed));
  Segment unknown = s;
  unknown.id = "dev-unknown";
  EXPECT_TRUE(removeSegment(systemFiles(), dir_.path(), unknown));
  EXPECT_EQ(readFile(file), custom);
  EXPECT_EQ(std::filesystem::last_write_time(file), stamp);
}

TEST_F(DayFilesTest, RemoveTakesEveryCopyOfTheIdAndKeepsTheOrder) {
  Segment a = segmentAt(localMs(2025, 3, 1, 10), localMs(2025, 3, 1, 11));
  Segment b = segmentAt(localMs(2025, 3, 1, 12), localMs(2025, 3, 1, 13));
  Segment c = segmentAt(localMs(2025, 3, 1, 14), localMs(2025, 3, 1, 15));
  ASSERT_TRUE(writeDayFile(systemFiles(), dir_.path(), "2025-03-01", {a, b, c, b}));
  ASSERT_TRUE(removeSegment(systemFiles(), dir_.path(), b));
  EXPECT_EQ(readDayFile(systemFiles(), dir_.path(), "2025-03-01"), (std::vector<Segment>{a, c}));
}

TEST_F(DayFilesTest, UnreadableDayFileReadsEmptyAndIsKeptAsideByAppend) {
  const char* bad[] = {"{}", "[{\"id\":\"x\",\"startMs\":1,\"endMs\":2,\"app\":\"a\"}]", "[", "not json"};
  for (const char* text : bad) {
    TempDir dir;
    writeFile(dir.path() / "days" / "2025-03-01.json", text);
    EXPECT_TRUE(readDayFile(systemFiles(), dir.path(), "2025-03-01").empty()) << text;
    Segment s = segmentAt(localMs(2025, 3, 1, 10), localMs(2025, 3, 1, 11));
    ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), s));
    EXPECT_EQ(readDayFile(systemFiles(), dir.path(), "2025-03-01"), std::vector<Segment>{s});
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "days")) {
      if (entry.path().filename().string().starts_with("2025-03-01.json.bad-")) {
        ++aside;
        EXPECT_EQ(readFile(entry.path()), text);
      }
    }
    EXPECT_EQ(aside, 1) << text;
  }
}

TEST_F(DayFilesTest, DayFileNameIsTheLocalDate) {
  EXPECT_EQ(dayFileName(localMs(2025, 3, 1, 0, 30)), "2025-03-01");
  EXPECT_EQ(dayFileName(localMs(2025, 2, 28, 23, 59, 59)), "2025-02-28");
  EXPECT_EQ(dayFileName(INT64_MAX), "");
  EXPECT_EQ(dayFileName(INT64_MIN), "");
}

}  // namespace
}  // namespace lumora
