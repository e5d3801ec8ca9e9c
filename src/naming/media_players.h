#pragma once

#include <string_view>
#include <vector>

namespace lumora {

// One media player as the naming rules know it. A new player is one row of mediaPlayers()
// (media_players.cpp) and a case of the tests that know players by their names (by the Windows
// names in title_rules_test.cpp, by the Linux names in linux_names_posix_test.cpp). Names are in
// lower case where they are compared in lower case.
struct MediaPlayer {
  std::string_view name;  // as its maker writes it
  // Its executables on Windows ("vlc.exe") and those of its Linux builds ("vlc"). The Linux
  // build knows both; Windows knows its own alone.
  std::vector<std::string_view> windowsExecutables{};
  std::vector<std::string_view> linuxExecutables{};
  // What it appends to the name of what it plays in its title ("Lecture.mkv - VLC media player").
  std::vector<std::string_view> titleSuffixes{};
  // Titles that show only the player's own name (nothing is open), in lower case.
  std::vector<std::string_view> bareTitles{};
};

// Every media player the program knows.
const std::vector<MediaPlayer>& mediaPlayers();

// True when the executable is one of the known media players (compared in lower case).
bool isMediaPlayer(std::string_view app);

// The title suffixes of every player, in the order they are tried.
const std::vector<std::string_view>& playerTitleSuffixes();

// True when a lower-cased title shows only a player's own name.
bool isBarePlayerTitle(std::string_view lowerTitle);

}  // namespace lumora
