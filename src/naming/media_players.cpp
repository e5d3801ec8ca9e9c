#include "naming/media_players.h"

#include <algorithm>
#include <string>

#include "naming/program_system.h"
#include "platform/text.h"

namespace lumora {

const std::vector<MediaPlayer>& mediaPlayers() {
  // The common players of Linux desktops are known by the executable their windows belong to:
  // GNOME Videos runs as "totem", KDE's Dragon Player as "dragon", and Kodi's launcher script
  // starts "kodi.bin" (Debian's build) or, in builds for several windowing systems, one binary
  // per system.
  static const std::vector<MediaPlayer> table = {
      {.name = "MPC-HC",
       .windowsExecutables = {"mpc-hc64.exe", "mpc-hc.exe"},
       .titleSuffixes = {" - MPC-HC", " - Media Player Classic Home Cinema"},
       .bareTitles = {"mpc-hc", "media player classic home cinema"}},
      {.name = "MPC-BE",
       .windowsExecutables = {"mpc-be64.exe", "mpc-be.exe"},
       .titleSuffixes = {" - MPC-BE"},
       .bareTitles = {"mpc-be"}},
      {.name = "VLC media player",
       .windowsExecutables = {"vlc.exe"},
       .linuxExecutables = {"vlc"},
       .titleSuffixes = {" - VLC media player", " - Медиапроигрыватель VLC"},
       .bareTitles = {"vlc media player", "медиапроигрыватель vlc"}},
      {.name = "PotPlayer",
       .windowsExecutables = {"potplayermini64.exe", "potplayermini.exe", "potplayer64.exe", "potplayer.exe"},
       .titleSuffixes = {" - PotPlayer"},
       .bareTitles = {"potplayer"}},
      {.name = "mpv",
       .windowsExecutables = {"mpv.exe"},
       .linuxExecutables = {"mpv"},
       .titleSuffixes = {" - mpv"},
       .bareTitles = {"mpv"}},
      {.name = "Windows Media Player",
       .windowsExecutables = {"wmplayer.exe"},
       .bareTitles = {"windows media player", "проигрыватель windows media"}},
      {.name = "Media Player",
       .windowsExecutables = {"microsoft.media.player.exe"},
       .bareTitles = {"media player", "медиаплеер"}},
      {.name = "Movies & TV",
       .windowsExecutables = {"video.ui.exe"},
       .bareTitles = {"кино и тв", "movies & tv", "films & tv"}},
      {.name = "KMPlayer",
       .windowsExecutables = {"kmplayer.exe", "kmplayer64x.exe"},
       .titleSuffixes = {" - KMPlayer"},
       .bareTitles = {"kmplayer"}},
      {.name = "GOM Player",
       .windowsExecutables = {"gom.exe"},
       .titleSuffixes = {" - GOM Player"},
       .bareTitles = {"gom player"}},
      {.name = "SMPlayer",
       .windowsExecutables = {"smplayer.exe"},
       .linuxExecutables = {"smplayer"},
       .titleSuffixes = {" - SMPlayer"},
       .bareTitles = {"smplayer"}},
      {.name = "Celluloid",
       .linuxExecutables = {"celluloid"},
       .titleSuffixes = {" - Celluloid"},
       .bareTitles = {"celluloid"}},
      {.name = "GNOME Videos",
       .linuxExecutables = {"totem"},
       .titleSuffixes = {" - Videos"},
       .bareTitles = {"videos"}},
      {.name = "Haruna", .linuxExecutables = {"haruna"}},
      {.name = "Dragon Player", .linuxExecutables = {"dragon"}},
      {.name = "Parole", .linuxExecutables = {"parole"}},
      {.name = "MPlayer", .linuxExecutables = {"mplayer"}},
      {.name = "Kodi", .linuxExecutables = {"kodi.bin", "kodi-x11", "kodi-wayland", "kodi-gbm"}},
  };
  return table;
}

bool isMediaPlayer(std::string_view app) {
  static const std::vector<std::string_view> executables =
      namesOnThisSystem(mediaPlayers(), &MediaPlayer::windowsExecutables, &MediaPlayer::linuxExecutables);
  return std::ranges::find(executables, toLowerUnicode(app)) != executables.end();
}

const std::vector<std::string_view>& playerTitleSuffixes() {
  static const std::vector<std::string_view> suffixes = [] {
    std::vector<std::string_view> all;
    appendColumn(all, mediaPlayers(), &MediaPlayer::titleSuffixes);
    return all;
  }();
  return suffixes;
}

bool isBarePlayerTitle(std::string_view lowerTitle) {
  static const std::vector<std::string_view> titles = [] {
    std::vector<std::string_view> all;
    appendColumn(all, mediaPlayers(), &MediaPlayer::bareTitles);
    return all;
  }();
  return std::ranges::find(titles, lowerTitle) != titles.end();
}

}  // namespace lumora
