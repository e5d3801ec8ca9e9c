#pragma once

// The notification-area icon for desktops without a StatusNotifierItem host (bare X window
// managers with a system tray): the freedesktop system tray protocol over Xlib, an XEmbed icon
// with a menu and a tooltip that the program draws itself. It lives in a module of its own
// ("lumora-xtray.so", with libXrender and libXft) that is loaded the first time no host is found,
// so that a program idling in such a tray maps neither the toolkit nor the web view, and one
// idling under a StatusNotifierItem host maps not even the font library.

#include <functional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace lumora {

// What the module reaches in the program. Every call happens on the main thread.
struct XTrayHost {
  std::function<void()> activated;  // a left click on the icon
  std::function<void(const std::string& id)> menuChosen;
  // Opens the menu at (x, y) on the screen with the toolkit's own menu, which a screen reader can
  // reach; false when the toolkit cannot be had, and the module draws its own.
  std::function<bool(int x, int y, unsigned time)> openMenu;
};

struct XTrayModuleApi {
  // Opens the display and docks the icon in the screen's system tray, now or as soon as one
  // appears. False when there is no display. Copies what it is given.
  bool (*show)(const XTrayHost* host, const std::vector<TrayMenuEntry>* menu, const RgbaImage* live,
               const RgbaImage* faded, const RgbaImage* paused, const TrayLook* look);
  void (*update)(const TrayLook* look);
  // Takes the icon out of the tray and closes the display.
  void (*hide)();
};

}  // namespace lumora

// The module's one exported symbol.
extern "C" const lumora::XTrayModuleApi* lumora_xtray_module_api();
