#include "collect/segment_builder.h"

#include <gtest/gtest.h>

#include "store/day_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using Maybe = std::optional<std::string>;
using testing::ScopedTimeZone;
using testing::TempDir;

class SegmentBuilderTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1718000000000;

  SegmentBuilderTest() {
    shared_.dataDir = dir_.path();
    std::filesystem::create_directories(dir_.path() / "days");
    MutexLock lock(shared_.mutex);
    shared_.settings.deviceId = "1a2b3c4d";
  }

  void record(int64_t offsetMs, std::string app, std::string title, Maybe site = {}, Maybe channel = {}) {
    Sample sample;
    sample.atMs = kStart + offsetMs;
    sample.app = std::move(app);
    sample.title = std::move(title);
    sample.site = std::move(site);
    sample.channel = std::move(channel);
    record(sample);
  }
  void record(const Sample& sample) {
    MutexLock lock(shared_.mutex);
    storeFinished(shared_, recordSample(shared_, sample));
  }

  std::optional<Segment> current() {
    MutexLock lock(shared_.mutex);
    return shared_.current;
  }
  std::vector<Segment> stored() {
    return loadRange(systemFiles(), dir_.path(), kStart - 86400000, kStart + 86400000);
  }

  ScopedTimeZone zone_{"Europe/Berlin"};
  TempDir dir_;
  SharedState shared_;
};

TEST_F(SegmentBuilderTest, SamplesOfOneApplicationExtendOneSegment) {
  for (int64_t t = 0; t <= 40000; t += 2000) record(t, "code", "main.cpp - " + std::to_string(t));
  std::optional<Segment> segment = current();
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->id, "1a2b3c4d-" + std::to_string(kStart));
  EXPECT_EQ(segment->startMs, kStart);
  EXPECT_EQ(segment->endMs, kStart + 40000);
  EXPECT_EQ(segment->title, "main.cpp - 40000");
  EXPECT_EQ(segment->app, "code");
  EXPECT_FALSE(segment->site || segment->page || segment->channel);
  EXPECT_TRUE(stored().empty());
}

TEST_F(SegmentBuilderTest, AGapOfMoreThan30SecondsEndsTheSegmentWhereItWasLastSeen) {
  record(0, "code", "a");
  record(20000, "code", "a");
  record(50000, "CODE", "a");  // exactly 30000 ms later, the letter case of the name aside
  ASSERT_EQ(current()->startMs, kStart);
  record(80001, "code", "b");  // 30001 ms later

  std::vector<Segment> segments = stored();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].startMs, kStart);
  EXPECT_EQ(segments[0].endMs, kStart + 50000);
  EXPECT_EQ(current()->startMs, kStart + 80001);
}

TEST_F(SegmentBuilderTest, SwitchingApplicationsEndsTheOldSegmentAtTheSwitch) {
  record(0, "code", "a");
  record(30000, "code", "a");
  record(45000, "slack", "general");
  std::vector<Segment> segments = stored();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].endMs, kStart + 45000);
  EXPECT_EQ(current()->startMs, kStart + 45000);
  EXPECT_EQ(current()->app, "slack");
}

TEST_F(SegmentBuilderTest, SegmentsShorterThan30SecondsAreDropped) {
  record(0, "code", "a");
  record(29999, "slack", "b");  // the first lasted 29999 ms
  EXPECT_TRUE(stored().empty());
  record(59999, "code", "c");  // the second lasted 30000 ms
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].app, "slack");
}

TEST_F(SegmentBuilderTest, FinishCurrentEndsAtTheGivenTimeButNeverBeforeTheStart) {
  struct Case {
    std::optional<int64_t> end;
    std::optional<int64_t> kept;
  };
  const Case cases[] = {
      {std::nullopt, kStart + 40000},    // its last observed moment
      {kStart + 30000, kStart + 30000},  // cut to the given end
      {kStart + 29999, std::nullopt},    // then too short
      {kStart - 5000, std::nullopt},     // before the start: ends at the start
  };
  for (const Case& c : cases) {
    for (int64_t t = 0; t <= 40000; t += 20000) record(t, "code", "a");
    MutexLock lock(shared_.mutex);
    std::optional<Segment> finished = finishCurrent(shared_, c.end);
    EXPECT_FALSE(shared_.current);
    EXPECT_EQ(finished ? std::optional(finished->endMs) : std::nullopt, c.kept);
  }
  MutexLock lock(shared_.mutex);
  EXPECT_FALSE(finishCurrent(shared_));
}

TEST_F(SegmentBuilderTest, AChannelIsTakenOnButTwoDifferentChannelsSplit) {
  const char* title = "Rust in 100 seconds - YouTube - Google Chrome";
  record(0, "chrome.exe", title);
  record(2000, "chrome.exe", title, {}, "Fireship");
  EXPECT_EQ(current()->startMs, kStart);
  EXPECT_EQ(current()->channel, "Fireship");
  record(4000, "chrome.exe", title);  // a sample without one keeps the segment and its channel
  EXPECT_EQ(current()->channel, "Fireship");
  record(34000, "chrome.exe", title);
  record(36000, "chrome.exe", title, {}, "Other");
  EXPECT_EQ(current()->startMs, kStart + 36000);
  EXPECT_EQ(current()->channel, "Other");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].endMs, kStart + 36000);
  EXPECT_EQ(stored()[0].channel, "Fireship");
}

TEST_F(SegmentBuilderTest, BrowserSegmentsTakeTheSampleSiteOnlyWhenTheTitleNamesNone) {
  record(0, "chrome.exe", "Inbox (3) - Gmail - Google Chrome", "mail.google.com");
  EXPECT_EQ(current()->site, "Gmail");
  EXPECT_EQ(current()->page, "Inbox (3)");
  record(2000, "firefox.exe", "Getting started — Mozilla Firefox", "docs.rs");
  EXPECT_EQ(current()->site, "docs.rs");
  EXPECT_EQ(current()->page, "Getting started");
  // A change of page is a new segment even within the same browser and site.
  record(4000, "firefox.exe", "Getting started — Mozilla Firefox", "docs.rs");
  EXPECT_EQ(current()->startMs, kStart + 2000);
  record(6000, "firefox.exe", "Install — Mozilla Firefox", "docs.rs");
  EXPECT_EQ(current()->startMs, kStart + 6000);
  // Other applications keep no site, page or channel from the sample.
  record(8000, "code", "x", "docs.rs", "Fireship");
  EXPECT_FALSE(current()->site || current()->page || current()->channel);
}

TEST_F(SegmentBuilderTest, PlayerSegmentsNameTheMediaAndTheCourse) {
  struct Case {
    const char* app;
    const char* title;
    Maybe mediaTitle;
    Maybe mediaFile;
    Maybe page;
    Maybe channel;
  };
  const Case cases[] = {
      {"vlc.exe", "Lesson 03.mp4 - VLC media player", {}, {}, "Lesson 03", std::nullopt},
      {"mpc-hc64.exe",
       "C:\\Users\\Ann\\Python Course\\Week 2\\03 - Loops.mp4",
       {},
       {},
       "03 - Loops",
       "Python Course"},
      {"vlc.exe", "VLC media player", "Lecture 5", {}, "Lecture 5", std::nullopt},
      // The last opened file tells the course when it is what the player shows...
      {"mpc-hc64.exe", "Loops.mp4 - MPC-HC", {}, "C:\\Courses\\Rust\\Part 1\\Loops.mp4", "Loops", "Rust"},
      // ...and not otherwise.
      {"mpc-hc64.exe",
       "Other.mp4 - MPC-HC",
       {},
       "C:\\Courses\\Rust\\Part 1\\Loops.mp4",
       "Other",
       std::nullopt},
      {"AfterFX.exe", "Adobe After Effects 2024 - D:\\Work\\intro.aep *", {}, {}, "intro", std::nullopt},
      {"afterfx.EXE", "Adobe After Effects 2024", {}, {}, std::nullopt, std::nullopt},
  };
  int64_t t = 0;
  for (const Case& c : cases) {
    Sample sample;
    sample.atMs = kStart + (t += 100000);
    sample.app = c.app;
    sample.title = c.title;
    sample.mediaTitle = c.mediaTitle;
    sample.mediaFile = c.mediaFile;
    record(sample);
    EXPECT_EQ(current()->page, c.page) << c.title;
    EXPECT_EQ(current()->channel, c.channel) << c.title;
    EXPECT_FALSE(current()->site) << c.title;
  }
}

TEST_F(SegmentBuilderTest, AClockSetBackEndsTheSegmentAtItsLastMomentAndRecordingGoesOnFromTheNewTime) {
  for (int64_t t = 0; t <= 60000; t += 20000) record(t, "code", "a");
  record(-7200000, "code", "a");  // the clock went back two hours
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].startMs, kStart);
  EXPECT_EQ(stored()[0].endMs, kStart + 60000);
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->startMs, kStart - 7200000);
  for (int64_t t = -7180000; t <= -7160000; t += 20000) record(t, "code", "a");
  EXPECT_EQ(current()->endMs, kStart - 7160000) << "the new segment grows with the clock";
  // A switch stamped before that segment's last moment leaves it whole too.
  record(-7300000, "slack", "b");
  ASSERT_EQ(stored().size(), 2u);
  EXPECT_EQ(stored()[1].endMs - stored()[1].startMs, 40000);
}

}  // namespace
}  // namespace lumora
