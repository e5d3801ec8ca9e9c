#pragma once

// What the pieces of the Linux shell share inside the main process: the application's bus
// connection, the toolkit module (loaded on first need) and the handlers given to runShell.

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "platform/linux/shell_gtk_module.h"

namespace lumora {

// The session bus connection of the application; null when there is no session bus.
GDBusConnection* shellBus();

// Loads the toolkit module and opens the display the first time it is asked for; null when the
// module or the display is missing. Main thread only.
const GtkModuleApi* toolkit();

// The tray reports what the user did; both run the program's handlers on the main thread.
void trayMenuChosen(std::string_view id);
void trayIconActivated();

// The built-in file `name` of the page folder ("index.html", "icon.png"); empty when missing.
std::string builtInFile(std::string_view name);

}  // namespace lumora
