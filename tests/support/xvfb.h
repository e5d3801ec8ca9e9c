#pragma once

// A private X server for tests: Xvfb on a display number it picks itself (no two tests share
// one), without TCP, kept alive when its last client leaves, and stopped by its pid when the
// object goes out of scope.

#include <chrono>
#include <optional>
#include <string>

#include "support/process.h"

namespace lumora::testing {

class Xvfb {
 public:
  // Starts the server and waits until it accepts connections; nothing (with the reason in
  // `error` when given) when it cannot be started.
  static std::optional<Xvfb> start(std::string* error = nullptr);

  // The DISPLAY value of this server, for example ":7".
  const std::string& display() const { return display_; }
  pid_t pid() const { return server_.pid(); }

 private:
  Xvfb(Process server, std::string display) : server_(std::move(server)), display_(std::move(display)) {}

  Process server_;
  std::string display_;
};

}  // namespace lumora::testing
