// What the Linux build adds to the tables of the naming rules: the names the Linux builds of the
// browsers and players run under, and the title suffix that only Linux's Chromium writes.

#include <gtest/gtest.h>

#include "naming/media_players.h"
#include "naming/segment_names.h"
#include "naming/title_rules.h"

namespace lumora {
namespace {

TEST(LinuxNames, BrowsersAndPlayersAreKnownByTheirLinuxNames) {
  struct Case {
    const char* app;
    bool browser;
    bool player;
  };
  const Case cases[] = {
      {"firefox-esr", true, false}, {"vivaldi-bin", true, false}, {"chromium", true, false},
      {"vlc", false, true},         {"mpv", false, true},         {"celluloid", false, true},
      {"totem", false, true},       {"haruna", false, true},      {"dragon", false, true},
      {"parole", false, true},      {"SMPlayer", false, true},    {"mplayer", false, true},
      {"kodi.bin", false, true},    {"kodi-x11", false, true},    {"totem-video-thumbnailer", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isBrowser(c.app), c.browser) << c.app;
    EXPECT_EQ(isMediaPlayer(c.app), c.player) << c.app;
  }
}

TEST(LinuxNames, ChromiumsTitleSuffixIsNoSite) {
  EXPECT_EQ(siteFromTitle("Docs - Project - Chromium"), "Project");
  EXPECT_EQ(browserPage("Docs - Project - Chromium"), "Docs");
}

}  // namespace
}  // namespace lumora
