#pragma once

// A sound server for tests: a PulseAudio server of the test's own with one null sink, reached
// through a socket in a folder of the test, without a session bus and without touching the user's
// own server. Stopped by its pid when the object goes out of scope.

#include <filesystem>
#include <optional>
#include <string>

#include "support/process.h"

namespace lumora::testing {

class SoundServer {
 public:
  // The sink every stream may play to.
  static constexpr const char* kSink = "lumora_test";

  // Starts the server with its runtime files in `folder` and waits for its socket; nothing (with
  // the reason in `error` when given) when it does not come up.
  static std::optional<SoundServer> start(const std::filesystem::path& folder, std::string* error = nullptr);

  // The PULSE_SERVER value of this server.
  std::string address() const { return "unix:" + socket_.string(); }
  pid_t pid() const { return server_.pid(); }

 private:
  SoundServer(Process server, std::filesystem::path socket)
      : server_(std::move(server)), socket_(std::move(socket)) {}

  Process server_;
  std::filesystem::path socket_;
};

}  // namespace lumora::testing
