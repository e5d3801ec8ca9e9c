#include <array>

#include "platform/program_names.h"

namespace lumora {
namespace {

// On Linux an executable has no ".exe", and some programs run under a name of their own
// ("vivaldi-bin", "firefox-esr").
constexpr std::array<std::string_view, 9> kBrowsers = {
    "chrome", "chromium", "firefox",     "firefox-esr",    "msedge",
    "opera",  "brave",    "vivaldi-bin", "yandex_browser",
};
// The common players of Linux desktops, by the executable their windows belong to: GNOME Videos
// runs as "totem", KDE's Dragon Player as "dragon", and Kodi's launcher script starts "kodi.bin"
// (Debian's build) or, in builds for several windowing systems, one binary per system.
constexpr std::array<std::string_view, 13> kMediaPlayers = {
    "vlc",    "mpv",     "smplayer", "celluloid", "totem",        "haruna",   "dragon",
    "parole", "mplayer", "kodi.bin", "kodi-x11",  "kodi-wayland", "kodi-gbm",
};
// Title suffixes that only the Linux builds of the browsers write.
constexpr std::array<std::string_view, 1> kBrowserTitleSuffixes = {" - Chromium"};

}  // namespace

const ProgramNames& platformProgramNames() {
  static const ProgramNames names{kBrowsers, kMediaPlayers, kBrowserTitleSuffixes};
  return names;
}

}  // namespace lumora
