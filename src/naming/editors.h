#pragma once

#include <string_view>
#include <vector>

namespace lumora {

// A program whose window title names the project file open in it ("… - D:\Work\intro.aep"),
// which names its segment's page. A new one is a row of projectEditors() (editors.cpp) and a case
// of the segment builder's test of player and editor segments.
struct ProjectEditor {
  std::string_view name;  // as its maker writes it
  std::vector<std::string_view> windowsExecutables{};
};

// Every such program the program knows.
const std::vector<ProjectEditor>& projectEditors();

// True when the executable is one of them (compared without regard to ASCII case).
bool isProjectEditor(std::string_view app);

}  // namespace lumora
