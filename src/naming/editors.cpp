#include "naming/editors.h"

#include <algorithm>

#include "util/text.h"

namespace lumora {

const std::vector<ProjectEditor>& projectEditors() {
  static const std::vector<ProjectEditor> table = {
      {.name = "Adobe After Effects", .windowsExecutables = {"afterfx.exe"}},
  };
  return table;
}

bool isProjectEditor(std::string_view app) {
  return std::ranges::any_of(projectEditors(), [&](const ProjectEditor& editor) {
    return std::ranges::any_of(editor.windowsExecutables,
                               [&](std::string_view name) { return equalsIgnoringAsciiCase(app, name); });
  });
}

}  // namespace lumora
