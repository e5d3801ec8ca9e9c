#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// The name under which the desktop presents the application that runs as `executable` (a file
// name such as "code" or "telegram-desktop"), as UTF-8 in the user's language: "Visual Studio
// Code", "Telegram Desktop". Nothing when the platform knows no such name. The answers come from
// a cache: the first call reads the system's list of applications once, later calls only look it
// up, and a name that is not known starts a rare refresh in the background. Any thread may call.
std::optional<std::string> applicationDisplayName(std::string_view executable);

}  // namespace lumora
