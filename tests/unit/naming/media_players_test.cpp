#include "naming/media_players.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/text.h"

namespace lumora {
namespace {

TEST(MediaPlayersTest, RowsAreWrittenAsTheRulesCompareThem) {
  std::set<std::string_view> executables;
  for (const MediaPlayer& player : mediaPlayers()) {
    // Executables and bare titles are compared with lower-cased texts, so any capital never matches.
    for (const auto* column : {&player.windowsExecutables, &player.linuxExecutables}) {
      for (std::string_view name : *column) {
        EXPECT_EQ(toLowerUnicode(name), name) << player.name;
        EXPECT_TRUE(executables.insert(name).second) << name << " is listed twice";
      }
    }
    for (std::string_view title : player.bareTitles) EXPECT_EQ(toLowerUnicode(title), title) << player.name;
    // A suffix that did not begin with its separator would cut a word of what is playing.
    for (std::string_view suffix : player.titleSuffixes) EXPECT_TRUE(suffix.starts_with(" - ")) << suffix;
  }
}

}  // namespace
}  // namespace lumora
