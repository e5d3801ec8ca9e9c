#include "collect/segment_builder.h"

#include <gtest/gtest.h>

#include "store/day_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using Maybe = std::optional<std::string>;
using testing::ScopedTimeZone;
using testing::TempDir;

TEST(NamingRulesTest, SiteAndPageOfBrowserTitles) {
  struct Case {
    const char* title;
    Maybe site;
    Maybe page;
  };
  const Case cases[] = {
      {"Inbox (3) - Gmail - Google Chrome", "Gmail", "Inbox (3)"},
      {"(2) How to cook rice - YouTube - Google Chrome", "YouTube", "How to cook rice"},
      {"Getting started — Mozilla Firefox", std::nullopt, "Getting started"},
      {"Report and 2 more pages - Microsoft Edge", std::nullopt, "Report and 2 more pages"},
      {"(12+) Feed - VK - Яндекс Браузер", "VK", "Feed"},
      {"() Page - Opera", std::nullopt, "Page"},
      {"(3a) Inbox - Mail - Brave", "Mail", "(3a) Inbox"},
      {"Notes - Mozilla Firefox", std::nullopt, "Notes"},
      {"A - B — Mozilla Firefox", "B", "A"},
      {"  Task - Tracker - Vivaldi  ", "Tracker", "Task"},
      {"Page - 123456789012345678901234567890 - Google Chrome", "123456789012345678901234567890", "Page"},
      {"Page - 1234567890123456789012345678901 - Google Chrome", std::nullopt,
       "Page - 1234567890123456789012345678901"},
      // The limit counts characters, not bytes.
      {"Страница - Сайт о русской кухне", "Сайт о русской кухне", "Страница"},
      {"Page - Google Chrome - Google Chrome", "Google Chrome", "Page"},
      {" - Google Chrome", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(siteFromTitle(c.title), c.site) << c.title;
    EXPECT_EQ(browserPage(c.title), c.page) << c.title;
  }
}

TEST(NamingRulesTest, MediaNamesOfPlayerTitlesAndPaths) {
  struct Case {
    const char* text;
    Maybe name;
  };
  const Case cases[] = {
      {"Lesson 03.mp4 - VLC media player", "Lesson 03"},
      {"VLC media player", std::nullopt},
      {"Медиапроигрыватель VLC", std::nullopt},
      {"Movies & TV", std::nullopt},
      {"Lecture 01.mkv", "Lecture 01"},
      {"Season 2.1080p", "Season 2.1080p"},
      {"Episode 10.5", "Episode 10.5"},
      {"C:\\Users\\Ann\\Videos\\Trip.MOV", "Trip"},
      {"C:\\Videos\\", std::nullopt},
      {".mp4", ".mp4"},
      {"Фильм.avi - MPC-HC", "Фильм"},
      {"clip.mp4 - mpv", "clip"},
      {"D:\\Work\\intro.aep", "intro"},
      {"/home/ann/Python Course/Week 2/03 - Loops.mp4", "03 - Loops"},
      {"/home/ann/Videos/Trip.MOV - VLC media player", "Trip"},
      {"/home/ann/Videos/", std::nullopt},
      {"AC/DC - Thunderstruck.mp3", "AC/DC - Thunderstruck"},
      {"  ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mediaName(c.text), c.name) << c.text;
}

TEST(NamingRulesTest, CourseIsTheNearestFolderThatIsNotAUnit) {
  struct Case {
    const char* path;
    Maybe course;
  };
  const Case cases[] = {
      {"C:\\Users\\Ann\\Downloads\\Python Course\\Week 2\\03 - Loops.mp4", "Python Course"},
      {"C:\\Videos\\clip.mp4", std::nullopt},
      {"D:\\a\\b\\c\\d\\e\\1\\2\\3\\4\\x.mp4", std::nullopt},
      {"D:\\Rust\\01. Intro\\2 - Basics\\03_setup\\x.mp4", "Rust"},
      {"D:\\Go\\4) Advanced\\x.mp4", "Go"},
      {"D:\\Курс Java\\Модуль 2\\12\\урок 5.mp4", "Курс Java"},
      {"D:\\Art\\lesson 07\\x.mp4", "Art"},
      {"D:\\Art\\7 – Color\\x.mp4", "Art"},
      {"D:\\Art\\2024 Sketches\\x.mp4", "2024 Sketches"},
      {"D:\\Art\\Weekend 3\\x.mp4", "Weekend 3"},
      {"D:\\Art\\Week\\x.mp4", "Week"},
      {"D:\\Music/  Jazz  /x.mp3", "Jazz"},
      {"C:\\x.mp4", std::nullopt},
      {"D:\\Lessons\\Week 1\\x.mp4", std::nullopt},
      {"/home/ann/Course/x.mp4", std::nullopt},
      {"/home/ann/Python Course/Week 2/03 - Loops.mp4", "Python Course"},
      {"  /mnt/usb/Курс Java/Модуль 2/12/урок 5.mp4 ", "Курс Java"},
      {"/home/ann/Videos/clip.mp4", std::nullopt},
      {"/home/ann/Week 1/clip.mp4", std::nullopt},
      {"/home/ann/clip.mp4", std::nullopt},
      {"/root/Rust/01. Intro/x.mp4", "Rust"},
      {"/srv/clip.mp4", std::nullopt},
      {"/a/b/c/d/e/1/2/3/4/x.mp4", std::nullopt},
      {"/home/ann/Notes\\2024/x.mp4", "Notes\\2024"},
      {"Lesson 03.mp4", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(courseName(c.path), c.course) << c.path;
}

TEST(NamingRulesTest, ProjectPathOfAfterEffectsTitles) {
  struct Case {
    const char* title;
    Maybe path;
  };
  const Case cases[] = {
      {"Adobe After Effects 2024 - D:\\Work\\intro.aep *", "D:\\Work\\intro.aep"},
      {"Adobe After Effects - C:\\a.AEP - D:\\b\\final.aep", "C:\\a.AEP - D:\\b\\final.aep"},
      {"Adobe After Effects 2024 - Untitled Project.aep", std::nullopt},
      {":\\x.aep", std::nullopt},
      {"Adobe After Effects 2024", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(projectPath(c.title), c.path) << c.title;
}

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
  std::vector<Segment> stored() { return loadRange(dir_.path(), kStart - 86400000, kStart + 86400000); }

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
