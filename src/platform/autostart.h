#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumora {

// The per-user autostart entry, which starts the program hidden in the tray when the user logs
// in: on Linux $XDG_CONFIG_HOME/autostart/app.lumora.desktop with Exec="<path>" --hidden.

// Whether the entry exists. It is not compared with the running program's path, so an entry
// written by a copy of the program elsewhere also counts.
bool isAutostart();

// Creates (or rewrites with the running program's path) or removes the entry. Failures are not
// reported; isAutostart shows the outcome.
void setAutostart(bool on);

// The entry's text for a program at `executable`; nothing when the path cannot be written into
// an Exec line (a line break in it).
std::optional<std::string> autostartEntryText(const std::filesystem::path& executable);

}  // namespace lumora
