#pragma once

// What the pieces of the Linux shell share: the application's bus connection, the handlers given
// to runShell and the built-in page files in the program, the built-in files and the decision on
// automation in the window process too.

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

// The module that holds the window, loaded by the window process only.
constexpr char kGtkModuleName[] = "lumora-gtk.so";

// Whether the window may be driven from outside: `args` asks for it with "--automation" and the
// inspector server WEBKIT_INSPECTOR_SERVER names stays on this computer. Otherwise, and always for
// its HTTP variant, the variable is taken out of the environment, before any thread or web view
// can read it.
bool decideAutomation(const std::vector<std::string>& args);

// The built-in file `name` of the page folder ("index.html", "icon.png"); empty when missing.
std::string builtInFile(std::string_view name);

}  // namespace lumora
