#include "naming/browsers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "naming/segment_names.h"
#include "naming/title_rules.h"
#include "platform/system.h"
#include "platform/text.h"

namespace lumora {
namespace {

using Maybe = std::optional<std::string>;

const bool kOnLinux = platformName() == "linux";

// One row per browser of the table: the names its process shows (nullptr where it has none) and a
// title one of its windows shows on every system, with the site that title names.
struct Case {
  std::string_view browser;
  const char* windowsExecutable;
  const char* linuxExecutable;
  const char* title;
  Maybe site;
};
const Case kCases[] = {
    {"Google Chrome", "Chrome.exe", "chrome", "Inbox - Gmail - Google Chrome", "Gmail"},
    {"Microsoft Edge", "msedge.exe", "msedge", "Report and 2 more pages - Microsoft Edge", std::nullopt},
    {"Mozilla Firefox", "firefox.exe", "firefox-esr", "Docs - MDN — Mozilla Firefox", "MDN"},
    {"Opera", "opera.exe", "opera", "Feed - VK - Opera", "VK"},
    {"Yandex Browser", "browser.exe", "yandex_browser", "Лента - Дзен - Яндекс Браузер", "Дзен"},
    {"Brave", "brave.exe", "brave", "Search - Brave Search - Brave", "Brave Search"},
    {"Vivaldi", "vivaldi.exe", "vivaldi-bin", "Mail - Vivaldi", std::nullopt},
    // Its only suffix is written by its Linux builds (linux_names_posix_test.cpp).
    {"Chromium", nullptr, "chromium", nullptr, std::nullopt},
};

TEST(BrowsersTest, EveryBrowserIsKnownByItsExecutablesAndItsTitles) {
  std::set<std::string_view> tested;
  for (const Case& c : kCases) {
    tested.insert(c.browser);
    if (c.windowsExecutable) {
      EXPECT_TRUE(isBrowser(c.windowsExecutable)) << c.windowsExecutable;
    }
    // Windows knows the browsers by their Windows names alone.
    EXPECT_EQ(isBrowser(c.linuxExecutable), kOnLinux) << c.linuxExecutable;
    if (c.title) {
      EXPECT_EQ(siteFromTitle(c.title), c.site) << c.title;
    }
  }
  for (const Browser& browser : browsers()) EXPECT_TRUE(tested.contains(browser.name)) << browser.name;
  EXPECT_EQ(tested.size(), browsers().size());
}

TEST(BrowsersTest, RowsAreWrittenAsTheRulesCompareThem) {
  std::set<std::string_view> executables;
  for (const Browser& browser : browsers()) {
    // Executables and markers are compared with lower-cased texts, so any capital never matches.
    for (const auto* column :
         {&browser.windowsExecutables, &browser.linuxExecutables, &browser.privateMarkers}) {
      for (std::string_view name : *column) {
        EXPECT_EQ(toLowerUnicode(name), name) << browser.name;
        EXPECT_TRUE(executables.insert(name).second) << name << " is listed twice";
      }
    }
    // A suffix that did not begin with its separator would cut a word of the page's title.
    for (const auto* column : {&browser.titleSuffixes, &browser.linuxTitleSuffixes}) {
      for (std::string_view suffix : *column) {
        EXPECT_TRUE(suffix.starts_with(" - ") || suffix.starts_with(" — ")) << suffix;
      }
    }
    EXPECT_EQ(browser.nativeHosts.configFolder.empty(), browser.nativeHosts.registryKey.empty())
        << browser.name;
  }
}

}  // namespace
}  // namespace lumora
