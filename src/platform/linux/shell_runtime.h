#pragma once

// What the pieces of the Linux shell share inside the main process: the application's bus
// connection, the handlers given to runShell and the built-in page files.

#include <gio/gio.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace lumora {

// The session bus connection of the application; null when there is no session bus.
GDBusConnection* shellBus();

// The tray reports what the user did; both run the program's handlers on the main thread.
void trayMenuChosen(std::string_view id);
void trayIconActivated();

// Opens the tray menu at (x, y) on the screen as a GTK menu, loading the toolkit first; false
// when it cannot be loaded. A chosen entry goes to trayMenuChosen.
bool popupTrayMenu(const std::vector<TrayMenuEntry>& menu, const TrayLook& look, int x, int y, unsigned time);

// The built-in file `name` of the page folder ("index.html", "icon.png"); empty when missing.
std::string builtInFile(std::string_view name);

}  // namespace lumora
