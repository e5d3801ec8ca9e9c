#pragma once

#include <span>
#include <string_view>

namespace lumora {

// The names under which this platform's builds of the browsers and players run, for the programs
// that the tables of the naming rules list under their Windows names ("chrome.exe", "vlc.exe").
// Each table appends these after all its own entries, so the order in which those are tried
// stays as it is. Windows adds nothing.
struct ProgramNames {
  std::span<const std::string_view> browsers;      // executable names, lower case
  std::span<const std::string_view> mediaPlayers;  // executable names, lower case
  std::span<const std::string_view> browserTitleSuffixes;
};

const ProgramNames& platformProgramNames();

}  // namespace lumora
