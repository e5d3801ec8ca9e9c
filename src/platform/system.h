#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// The per-user folder that holds application data (on Linux $XDG_DATA_HOME, by default
// ~/.local/share); nothing when it cannot be resolved.
std::optional<std::filesystem::path> userDataRoot();
// The per-user configuration folder (on Linux $XDG_CONFIG_HOME, by default ~/.config).
std::optional<std::filesystem::path> userConfigRoot();
// Full path of the running executable; nothing when it cannot be determined.
std::optional<std::filesystem::path> executablePath();
uint32_t currentProcessId();
// The user's default locale name ("ru_RU.UTF-8", "en-US"); empty when none is set.
std::string userLocaleName();
// The computer's name as the user knows it; a platform default when unknown.
std::string computerName();

// The platform's name as the account's device list records it: "linux" or "windows".
std::string_view platformName();
// Why userDataRoot gave nothing, in words for the start-up error ("neither XDG_DATA_HOME nor HOME
// is set").
std::string dataFolderProblem();
// Switches standard input and output to binary, where the C library would otherwise translate
// line ends; the native messaging relay's frames are binary.
void useBinaryStandardStreams();
// Keeps SIGINT and SIGTERM from ending the process abruptly; threads started afterwards inherit
// it. Call first thing in main.
void blockTerminationSignals();
// Lets SIGINT and SIGTERM end the process at once again, on the calling thread alone, until the
// next blockTerminationSignals: for the stretch of start-up that has nothing to store yet. Does
// nothing where the system ends a program in its own way (Windows).
void unblockTerminationSignals();
// Blocks the calling thread until the process is asked to end (SIGINT, SIGTERM).
void waitForTerminationRequest();

}  // namespace lumora
