#pragma once

// The tray menu of the X system tray icon as a GTK menu, which the accessibility bus shows to a
// screen reader as the menu it is. It lives in a module of its own ("lumora-menu.so", with GTK
// alone) that is loaded the first time the menu opens, so that an icon idling in such a tray maps
// no toolkit, and opening its menu maps no web view.
// Program and module are built together by the same compiler, so C++ types may cross.

#include <functional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace lumora {

// What the module reaches in the program. Every call happens on the main thread.
struct MenuHost {
  std::function<void(const std::string& id)> menuChosen;
};

struct MenuModuleApi {
  // Opens the display; false when there is none. Call once before anything else.
  bool (*start)(const MenuHost* host);
  // Pops the menu up at (x, y) on the screen, with the look's check mark and pause text.
  void (*popup)(const std::vector<TrayMenuEntry>* menu, const TrayLook* look, int x, int y);
};

}  // namespace lumora

// The module's one exported symbol.
extern "C" const lumora::MenuModuleApi* lumora_menu_module_api();
