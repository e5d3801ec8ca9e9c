#pragma once

// The names of packaged (Store) applications. A packaged process carries its application's user
// model id ("Microsoft.WindowsCalculator_8wekyb3d8bbwe!App"); the desktop notes it for the
// executable as it sees the process, and the name the Start menu shows for that id is what the
// view shows for the executable.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace lumora::win32 {

// The application user model id of a process; nothing for a process that is not packaged.
std::optional<std::wstring> applicationUserModelId(HANDLE process);

// Any thread. Remembers that `executable` runs as the packaged application `id`.
void notePackagedApplication(std::string_view executable, const std::wstring& id);

// The name the Start menu shows for the application `id` (its package's display name, in the
// user's language); nothing when the shell knows none.
std::optional<std::string> packagedApplicationName(const std::wstring& id);

}  // namespace lumora::win32
