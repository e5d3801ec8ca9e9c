#pragma once

// A private session bus for tests: a dbus-daemon of the test's own, whose address the test hands
// to the programs it starts, stopped by its pid when the object goes out of scope. Services the
// bus starts on demand get `home` as their home and data folders, so none of them reaches the
// user's own.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/process.h"

typedef struct _GDBusConnection GDBusConnection;

namespace lumora::testing {

class SessionBus {
 public:
  // Starts the daemon and waits for its address, and connects the test to it; nothing (with the
  // reason in `error` when given) when either fails. The daemon's own messages go to
  // `home`/bus.log. A bus lets only its own user in unless `alsoUser` names another one (a
  // compositor run as an unprivileged user, whose panel and helpers use the bus too).
  static std::optional<SessionBus> start(const std::filesystem::path& home, std::string* error = nullptr,
                                         std::optional<uint32_t> alsoUser = std::nullopt);

  // The DBUS_SESSION_BUS_ADDRESS value of this bus.
  const std::string& address() const { return address_; }
  pid_t pid() const { return daemon_.pid(); }
  // The test's own connection to the bus, open as long as the object lives.
  GDBusConnection* connection() const { return connection_.get(); }

  // Waits until `name` has an owner on the bus; false when the time runs out first.
  bool waitForName(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

 private:
  struct CloseConnection {
    void operator()(GDBusConnection* connection) const;
  };
  SessionBus(Process daemon, std::string address)
      : daemon_(std::move(daemon)), address_(std::move(address)) {}

  Process daemon_;
  std::string address_;
  std::unique_ptr<GDBusConnection, CloseConnection> connection_;
};

// The environment of a program in a session of its own: the X server of `display`, the session
// bus at `busAddress`, and `home` as its home with its data, settings, cache and runtime folders
// in it, in a plain UTF-8 locale, with no accessibility bridge and the site out of reach. The
// caller changes what its test needs before it hands the map to environmentWith.
std::map<std::string, std::optional<std::string>> sessionEnvironment(const std::string& display,
                                                                     const std::string& busAddress,
                                                                     const std::filesystem::path& home);

}  // namespace lumora::testing
