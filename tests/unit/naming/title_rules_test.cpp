#include "naming/title_rules.h"

#include <gtest/gtest.h>

#include "naming/media_players.h"

namespace lumora {
namespace {

using Maybe = std::optional<std::string>;

// The Linux build knows these programs by their Linux names too (linux_names_posix_test.cpp).
TEST(TitleRulesTest, KnowsBrowsersAndPlayersByTheirWindowsNames) {
  struct Case {
    const char* app;
    bool browser;
    bool player;
  };
  const Case cases[] = {
      {"Chrome.EXE", true, false},
      {"chromium.exe", false, false},
      {"yandex.exe", true, false},
      {"MPC-HC64.EXE", false, true},
      {"Microsoft.Media.Player.exe", false, true},
      {"vlc.exe.bak", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isBrowser(c.app), c.browser) << c.app;
    EXPECT_EQ(isMediaPlayer(c.app), c.player) << c.app;
  }
}

TEST(TitleRulesTest, HostOfKeepsOnlyTheLowerCaseHost) {
  struct Case {
    const char* text;
    Maybe host;
  };
  const Case cases[] = {
      {"https://www.example.com/path?q=1#top", "example.com"},
      {"HTTP://WWW.Example.COM", "example.com"},
      {"  mail.google.com  ", "mail.google.com"},
      {"https://user:pw@Docs.Example.org:8443/x", "docs.example.org"},
      {"пример.рф/страница", "пример.рф"},
      {"my-site.co.uk?x", "my-site.co.uk"},
      {"ftp://files.example.com", std::nullopt},
      {"192.168.0.1", std::nullopt},
      {"localhost:3000", std::nullopt},
      {"how to cook rice", std::nullopt},
      {"https://-.-", std::nullopt},
      {"www.", std::nullopt},
      {"a..b.com", std::nullopt},
      {"exa_mple.com", std::nullopt},
      {"example.c0m", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hostOf(c.text), c.host) << c.text;
}

TEST(TitleRulesTest, VideoIdOfWatchPagesShortsAndShortLinks) {
  const std::string main(kYoutubeHosts.main);
  struct Case {
    std::string text;
    Maybe id;
  };
  const Case cases[] = {
      {"https://www." + main + "/watch?v=Ab3_dE5-gH7&t=42", "Ab3_dE5-gH7"},
      {std::string(kYoutubeHosts.shortLink) + "/Ab3_dE5-gH7?si=abc", "Ab3_dE5-gH7"},
      {"m." + main + "/shorts/Ab3_dE5-gH7", "Ab3_dE5-gH7"},
      {"https://" + std::string(kYoutubeHosts.music) + "/watch?list=x#v=Ab3_dE5-gH7", "Ab3_dE5-gH7"},
      {main + "/watch?feature=share&v=Ab3_dE5-gH7", "Ab3_dE5-gH7"},
      {"https://www." + main + "/", std::nullopt},
      {"https://www." + main + "/results?search_query=x", std::nullopt},
      {main + "/watchlater", std::nullopt},
      {main + "/watch?v=Ab3_dE5-gH", std::nullopt},    // 10 characters
      {main + "/watch?v=Ab3_dE5-gH7x", std::nullopt},  // 12 characters
      {main + "/watch?v=Ab3_dE5+gH7", std::nullopt},   // a character ids never hold
      {"https://vimeo.com/watch?v=Ab3_dE5-gH7", std::nullopt},
      {"ftp://" + main + "/watch?v=Ab3_dE5-gH7", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(videoIdOf(c.text), c.id) << c.text;
}

TEST(TitleRulesTest, PrivateWindowsByTitleMarkerOrBrandedChild) {
  using Children = std::vector<std::string>;
  struct Case {
    const char* title;
    Children children;
    bool isPrivate;
  };
  const Case cases[] = {
      {"Bank — Mozilla Firefox Private Browsing", {}, true},
      {"News [InPrivate] - Microsoft Edge", {}, true},
      {"Почта — Приватный просмотр", {}, true},
      {"News - Google Chrome", {"Google Chrome (Incognito)  "}, true},
      {"New Tab - Work - Google Chrome", {"Google Chrome (Guest) - x)"}, false},
      {"New Tab - Work - Google Chrome", {"Google Chrome (Incognito)"}, true},
      {"News - Google Chrome", {"Google Chrome (Incognito"}, false},
      {"News - Google Chrome", {"Bookmarks", ""}, false},
      {"News", {"Google Chrome (Incognito)"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPrivateWindow(c.title, c.children), c.isPrivate) << c.title;
}

TEST(TitleRulesTest, AdultBySiteNameOrTitleKeyword) {
  struct Case {
    Maybe site;
    std::vector<std::string_view> titles;
    bool adult;
  };
  const Case cases[] = {
      {"xhamster.com", {"Home"}, true},
      {std::nullopt, {"Cats", "Something NSFW here"}, true},
      {std::nullopt, {"ПОРНО"}, true},
      {"porn-free.org", {"Home"}, false},  // keywords count in titles only
      {"example.org", {"porn-free.org"}, true},
      {"example.org", {"OnlyFans - creators"}, true},
      {std::nullopt, {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isAdult(c.site, c.titles), c.adult) << c.site.value_or("-");
}

TEST(TitleRulesTest, WatchingIsAPlayerOrAVideoSite) {
  struct Case {
    const char* app;
    Maybe site;
    bool watching;
  };
  const Case cases[] = {
      {"vlc.exe", std::nullopt, true},
      {"chrome.exe", "m.twitch.tv", true},
      {"chrome.exe", "www.YouTube.com", true},
      {"chrome.exe", "YouTube", true},
      {"chrome.exe", "kick", true},
      {"chrome.exe", "kickstarter.com", false},
      {"chrome.exe", "youtube-dl.org", false},
      {"chrome.exe", std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isWatching(c.app, c.site), c.watching) << c.site.value_or("-");
}

}  // namespace
}  // namespace lumora
