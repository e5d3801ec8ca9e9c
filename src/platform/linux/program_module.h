#pragma once

// Parts of the program that need a heavy library (the HTTP client, the sound server's client, the
// keyring's client) are built as modules of their own and loaded the first time they are needed,
// so that a program idling in the tray maps none of those libraries. Program and modules are
// built together by the same compiler, so C++ types may cross between them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumora {

// Loads the module file `fileName` ("lumora-http.so") and returns the address of its symbol
// `entry`, or null when the module is missing, cannot be loaded or lacks the symbol. The module is
// looked for next to the executable, then in the installed "../lib/lumora" beside its folder,
// then in the folder the modules were built in (which is how the tests, built in folders of their
// own, reach them). A loaded module stays loaded for the life of the process. Any thread may call.
void* loadModuleEntry(std::string_view fileName, const char* entry);
// Where loadModuleEntry would load the module from; nothing when it is in none of those folders.
std::optional<std::filesystem::path> findModuleFile(std::string_view fileName);

}  // namespace lumora
