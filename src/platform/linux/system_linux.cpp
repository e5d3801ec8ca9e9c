#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/system.h"

namespace lumora {
namespace {

std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // The XDG rules ignore a relative value.
  if (value && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / fallback;
}

}  // namespace

std::optional<std::filesystem::path> userDataRoot() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> userConfigRoot() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> executablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

std::string userLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && value[0] != '\0') return value;
  }
  return "";
}

std::string computerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
  return "Linux";
}

namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void waitForTerminationRequest() {
  sigset_t set = terminationSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
}

std::string_view platformName() { return "linux"; }

std::string dataFolderProblem() {
  return "the user's data folder cannot be resolved (neither XDG_DATA_HOME nor HOME is set)";
}

// Linux does not translate line ends on any stream.
void useBinaryStandardStreams() {}

}  // namespace lumora
