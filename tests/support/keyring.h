#pragma once

// The Secret Service for tests: a gnome-keyring-daemon of the test's own on a private session
// bus, unlocked with a throwaway password, keeping its keyrings under a home folder of the test.
// Stopped by its pid when the object goes out of scope.

#include <filesystem>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/session_bus.h"

namespace lumora::testing {

class Keyring {
 public:
  // Starts the daemon on `bus` and waits until it serves "org.freedesktop.secrets"; nothing (with
  // the reason in `error` when given) when it does not. Its messages go to `home`/keyring.log.
  static std::optional<Keyring> start(const SessionBus& bus, const std::filesystem::path& home,
                                      std::string* error = nullptr);

  pid_t pid() const { return daemon_.pid(); }

 private:
  explicit Keyring(Process daemon) : daemon_(std::move(daemon)) {}

  Process daemon_;
};

}  // namespace lumora::testing
