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
constexpr std::array<std::string_view, 3> kMediaPlayers = {"vlc", "mpv", "smplayer"};
// Title suffixes that only the Linux builds of the browsers write.
constexpr std::array<std::string_view, 1> kBrowserTitleSuffixes = {" - Chromium"};

}  // namespace

const ProgramNames& platformProgramNames() {
  static const ProgramNames names{kBrowsers, kMediaPlayers, kBrowserTitleSuffixes};
  return names;
}

}  // namespace lumora
