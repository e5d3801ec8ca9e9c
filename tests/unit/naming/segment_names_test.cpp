#include "naming/segment_names.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

using Maybe = std::optional<std::string>;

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
      {"Lecture 02.webm - Celluloid", "Lecture 02"},
      {"Celluloid", std::nullopt},
      {"Trip.mp4 - Videos", "Trip"},
      {"Videos", std::nullopt},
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

}  // namespace
}  // namespace lumora
