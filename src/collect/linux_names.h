#pragma once

#include <array>
#include <string_view>

namespace lumora {

// The Linux names of the browsers and players that the tables of the naming rules list under
// their Windows names. On Linux an executable has no ".exe", and some programs run under a name
// of their own ("vivaldi-bin", "firefox-esr"). Each table appends these after all its Windows
// entries, so the order in which the Windows entries are tried stays as it is.

// Executable names, compared with the name in lower case.
inline constexpr std::array<std::string_view, 9> kLinuxBrowsers = {
    "chrome", "chromium", "firefox",     "firefox-esr",    "msedge",
    "opera",  "brave",    "vivaldi-bin", "yandex_browser",
};
inline constexpr std::array<std::string_view, 3> kLinuxMediaPlayers = {"vlc", "mpv", "smplayer"};

// Browser title suffixes that only the Linux builds of the browsers write.
inline constexpr std::array<std::string_view, 1> kLinuxBrowserTitleSuffixes = {" - Chromium"};

}  // namespace lumora
