#pragma once

#include <string_view>

namespace lumora {

// True when the executable is one of the known media players (compared in lower case).
bool isMediaPlayer(std::string_view app);

}  // namespace lumora
