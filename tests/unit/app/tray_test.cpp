#include "app/tray.h"

#include <gtest/gtest.h>

#include <set>

#include "store/data_files.h"
#include "store/day_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::TempDir;

TEST(TrayLanguage, ComesFromTheLocaleName) {
  struct Case {
    const char* locale;
    Language expected;
  };
  for (const Case& c : {Case{"ru_RU.UTF-8", Language::kRussian}, Case{"ru-RU", Language::kRussian},
                        Case{"RU", Language::kRussian}, Case{"ru", Language::kRussian},
                        Case{"be_BY.UTF-8", Language::kEnglish}, Case{"uk_UA", Language::kEnglish},
                        Case{"r", Language::kEnglish}, Case{"", Language::kEnglish},
                        Case{"C.UTF-8", Language::kEnglish}, Case{"en_US.UTF-8", Language::kEnglish}}) {
    EXPECT_EQ(languageFromLocale(c.locale), c.expected) << c.locale;
  }
}

TEST(TrayLook, FollowsRecordingAndPause) {
  testing::ScopedTimeZone zone("UTC");
  const int64_t now = 1'700'000'000'000;  // 22:13:20 UTC
  const int64_t until = now + 1'800'000;  // 22:43
  struct Case {
    bool recording;
    std::optional<int64_t> pausedUntil;
    TrayLook expected;
  };
  for (const Case& c : {
           Case{true, std::nullopt, {true, true, "Lumora — recording", false, "Pause for an hour"}},
           // Paused looks other than off, and the entry offers to resume, saying until when.
           Case{true, until, {true, false, "Lumora — paused", true, "Resume (paused until 10:43 PM)"}},
           Case{true, now, {true, true, "Lumora — recording", false, "Pause for an hour"}},  // just ended
           Case{false, now + 1000, {false, false, "Lumora — recording off", false, "Pause for an hour"}},
           Case{false, std::nullopt, {false, false, "Lumora — recording off", false, "Pause for an hour"}},
       }) {
    EXPECT_EQ(trayLook(Language::kEnglish, c.recording, c.pausedUntil, now), c.expected)
        << c.expected.tooltip;
  }
  TrayLook russian = trayLook(Language::kRussian, true, until, now);
  EXPECT_EQ(russian.tooltip, "Lumora — пауза");
  EXPECT_EQ(russian.pauseText, "Продолжить (пауза до 22:43)");
  EXPECT_EQ(trayLook(Language::kRussian, true, std::nullopt, now).tooltip, "Lumora — запись идет");
  EXPECT_EQ(trayLook(Language::kRussian, false, std::nullopt, now).tooltip, "Lumora — запись выключена");
  EXPECT_EQ(trayClock(Language::kEnglish, now - 22 * 3'600'000), "12:13 AM");
  EXPECT_EQ(trayClock(Language::kRussian, now - 22 * 3'600'000), "00:13");
}

TEST(TrayLook, TooltipGivesTodaysTotalAndTheActivityWhileRecording) {
  const int64_t now = 1'700'000'000'000;
  TrayDetails details{(2 * 60 + 31) * 60000 + 59000, "github.com · Firefox"};
  EXPECT_EQ(trayLook(Language::kEnglish, true, std::nullopt, now, details).tooltip,
            "Lumora — recording\nToday: 2 h 31 min\nNow: github.com · Firefox");
  EXPECT_EQ(trayLook(Language::kRussian, true, std::nullopt, now, details).tooltip,
            "Lumora — запись идет\nСегодня: 2 ч 31 мин\nСейчас: github.com · Firefox");
  // Off or paused, nothing is being recorded: the total alone.
  EXPECT_EQ(trayLook(Language::kEnglish, false, std::nullopt, now, TrayDetails{59999, "code"}).tooltip,
            "Lumora — recording off\nToday: < 1 min");
  EXPECT_EQ(trayLook(Language::kEnglish, true, now + 1, now, TrayDetails{3'600'000, "code"}).tooltip,
            "Lumora — paused\nToday: 1 h");
}

TEST(TrayMenu, HasItsEntriesInOrderInBothLanguages) {
  std::vector<TrayMenuEntry> en = trayMenu(Language::kEnglish);
  std::vector<TrayMenuEntry> ru = trayMenu(Language::kRussian);
  ASSERT_EQ(en.size(), 5u);
  ASSERT_EQ(ru.size(), 5u);
  const char* ids[] = {"record", "pause", "", "open", "quit"};
  const char* enTexts[] = {"Record", "Pause for an hour", "", "Open Lumora", "Quit"};
  const char* ruTexts[] = {"Записывать", "Пауза на час", "", "Открыть Lumora", "Выйти"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(en[i].id, ids[i]);
    EXPECT_EQ(en[i].text, enTexts[i]);
    EXPECT_EQ(ru[i].text, ruTexts[i]);
    EXPECT_EQ(en[i].checkable, i == 0);
  }
  EXPECT_EQ(trayText(Language::kEnglish, "unknown"), "Lumora — recording off");
}

TEST(TrayIcon, FadedCopyScalesOnlyAlpha) {
  EXPECT_EQ(fadedAlpha(255), 89);
  EXPECT_EQ(fadedAlpha(0), 0);
  EXPECT_EQ(fadedAlpha(3), 1);  // floor(3 * 183505 / 524288) = floor(1.05)
  EXPECT_EQ(fadedAlpha(128), 44);
  RgbaImage image{2, 1, {10, 20, 30, 255, 200, 100, 50, 2}};
  RgbaImage faded = fadedCopy(image);
  EXPECT_EQ(faded.pixels, (std::vector<uint8_t>{10, 20, 30, 89, 200, 100, 50, 0}));
}

class TrayMenuTest : public ::testing::Test {
 protected:
  TrayMenuTest() {
    shared_.dataDir = dir_.path();
    shared_.syncPath = dir_.path() / "sync.json";
    std::filesystem::create_directories(dir_.path() / "days");
    hooks_.now = [this] { return now_; };
    hooks_.refreshTray = [this](SharedState&) { ++refreshes_; };
    actions_.showWindow = [this] { ++shown_; };
    actions_.quit = [this](int code) {
      quitCode_ = code;
      // The segment must already be stored when the shell is asked to end.
      storedAtQuit_ = loadRange(systemFiles(), dir_.path(), 0, now_ + 1).size();
    };
    MutexLock lock(shared_.mutex);
    shared_.settings.deviceId = "1a2b3c4d";
  }

  void recordingFor(int64_t ms) {
    MutexLock lock(shared_.mutex);
    shared_.settings.recording = true;
    shared_.current =
        Segment{"1a2b3c4d-" + std::to_string(now_ - ms), now_ - ms, now_, "code", {}, {}, {}, "t"};
  }
  Settings onDisk() { return loadSettings(systemFiles(), dir_.path()).value_or(Settings{}); }
  std::size_t storedSegments() { return loadRange(systemFiles(), dir_.path(), 0, now_ + 1).size(); }

  TempDir dir_;
  SharedState shared_;
  AppHooks hooks_;
  TrayActions actions_;
  int64_t now_ = 1'700'000'000'000;
  int refreshes_ = 0;
  int shown_ = 0;
  std::optional<int> quitCode_;
  std::size_t storedAtQuit_ = 0;
};

TEST_F(TrayMenuTest, QuitStoresALongEnoughSegmentBeforeEnding) {
  recordingFor(45000);
  handleTrayMenu(shared_, hooks_, actions_, "quit");
  EXPECT_EQ(quitCode_, 0);
  EXPECT_EQ(storedAtQuit_, 1u);
  MutexLock lock(shared_.mutex);
  EXPECT_FALSE(shared_.current);
}

TEST_F(TrayMenuTest, QuitStoresNothingOfAShortSegment) {
  recordingFor(20000);
  handleTrayMenu(shared_, hooks_, actions_, "quit");
  EXPECT_EQ(quitCode_, 0);
  EXPECT_EQ(storedAtQuit_, 0u);
}

TEST_F(TrayMenuTest, RecordTogglesAndClearsThePause) {
  recordingFor(45000);
  {
    MutexLock lock(shared_.mutex);
    shared_.settings.pausedUntilMs = now_ + 60000;
  }
  handleTrayMenu(shared_, hooks_, actions_, "record");
  EXPECT_FALSE(onDisk().recording);
  EXPECT_FALSE(onDisk().pausedUntilMs);
  EXPECT_EQ(storedSegments(), 1u);  // turning recording off closes the segment in progress

  handleTrayMenu(shared_, hooks_, actions_, "record");
  EXPECT_TRUE(onDisk().recording);
  EXPECT_EQ(refreshes_, 2);
}

TEST_F(TrayMenuTest, PauseStartsAnHourAndClosesTheSegmentEvenWhenOff) {
  recordingFor(45000);
  handleTrayMenu(shared_, hooks_, actions_, "pause");
  EXPECT_EQ(onDisk().pausedUntilMs, now_ + 3600000);
  EXPECT_TRUE(onDisk().recording);
  EXPECT_EQ(storedSegments(), 1u);

  {
    MutexLock lock(shared_.mutex);
    shared_.settings.recording = false;
  }
  now_ += 1000;
  handleTrayMenu(shared_, hooks_, actions_, "pause");
  EXPECT_EQ(onDisk().pausedUntilMs, now_ + 3600000);
  EXPECT_FALSE(onDisk().recording);
}

TEST_F(TrayMenuTest, PauseWhilePausedResumes) {
  recordingFor(45000);
  handleTrayMenu(shared_, hooks_, actions_, "pause");
  now_ += 60000;
  handleTrayMenu(shared_, hooks_, actions_, "pause");
  EXPECT_FALSE(onDisk().pausedUntilMs);
  EXPECT_TRUE(onDisk().recording);
  EXPECT_EQ(refreshes_, 2);
}

TEST_F(TrayMenuTest, DetailsSumTodayAndNameTheSegmentInProgressAsTheWindowDoes) {
  testing::ScopedTimeZone zone("UTC");  // the hour before 22:13 UTC is all of today's
  ASSERT_TRUE(
      appendSegment(systemFiles(), dir_.path(),
                    Segment{"1a2b3c4d-1", now_ - 3'600'000, now_ - 1'800'000, "code", {}, {}, {}, "t"}));
  std::optional<Segment> current =
      Segment{"1a2b3c4d-2", now_ - 120'000, now_, "firefox.EXE", "github.com", {}, {}, "t"};
  AppNames names = [](std::string_view app) -> std::optional<std::string> {
    if (app == "firefox.EXE") return "Firefox";
    return std::nullopt;
  };
  EXPECT_EQ(trayDetails(systemFiles(), dir_.path(), 4, current, names, now_),
            (TrayDetails{1'800'000 + 120'000, "github.com · Firefox"}));
  EXPECT_EQ(trayDetails(systemFiles(), dir_.path(), 4, current, nullptr, now_).activity,
            "github.com · firefox");
  EXPECT_EQ(trayDetails(systemFiles(), dir_.path(), 4, std::nullopt, names, now_),
            (TrayDetails{1'800'000, std::nullopt}));
}

TEST(TrayIcon, PausedIconMarksTheLowerRightCornerOnly) {
  RgbaImage faded{20, 20, std::vector<uint8_t>(20 * 20 * 4, 0)};
  for (std::size_t i = 3; i < faded.pixels.size(); i += 4) faded.pixels[i] = 89;
  RgbaImage paused = pausedIcon(faded);
  auto alpha = [&](int x, int y) { return paused.pixels[(y * 20 + x) * 4 + 3]; };
  auto red = [&](int x, int y) { return paused.pixels[(y * 20 + x) * 4]; };
  EXPECT_EQ(alpha(2, 2), 89);     // the icon as it was
  EXPECT_EQ(alpha(14, 14), 255);  // the mark, opaque
  std::set<int> shades;
  for (int x = 10; x < 20; ++x) shades.insert(red(x, 15));
  EXPECT_TRUE(shades.contains(255) && shades.contains(24)) << "two light bars on a dark disc";
}

TEST_F(TrayMenuTest, OpenShowsTheWindowAndUnknownIdsDoNothing) {
  handleTrayMenu(shared_, hooks_, actions_, "open");
  handleTrayMenu(shared_, hooks_, actions_, "Record");
  handleTrayMenu(shared_, hooks_, actions_, "");
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(refreshes_, 0);
  EXPECT_FALSE(quitCode_);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "settings.json"));
}

}  // namespace
}  // namespace lumora
