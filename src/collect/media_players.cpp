#include "collect/media_players.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/program_names.h"
#include "platform/text.h"
#include "util/text.h"

namespace lumora {
namespace {

constexpr std::array<std::string_view, 17> kMediaPlayers = {
    "mpc-hc64.exe",      "mpc-hc.exe",      "mpc-be64.exe",
    "mpc-be.exe",        "vlc.exe",         "potplayermini64.exe",
    "potplayermini.exe", "potplayer64.exe", "potplayer.exe",
    "mpv.exe",           "wmplayer.exe",    "microsoft.media.player.exe",
    "video.ui.exe",      "kmplayer.exe",    "kmplayer64x.exe",
    "gom.exe",           "smplayer.exe",
};

}  // namespace

bool isMediaPlayer(std::string_view app) {
  std::string lower = toLowerUnicode(app);
  auto is = [&](std::string_view name) { return name == lower; };
  return std::ranges::any_of(kMediaPlayers, is) ||
         std::ranges::any_of(platformProgramNames().mediaPlayers, is);
}

}  // namespace lumora
