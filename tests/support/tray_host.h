#pragma once

// A panel's tray host for tests: the stand-in StatusNotifierWatcher (programs/stand_in_watcher.cpp)
// on a private session bus. It accepts every item and reports each registration, so that a test
// learns the bus name of the program's tray item and can talk to the item as a panel would.
// Stopped by its pid when the object goes out of scope.

#include <chrono>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/session_bus.h"

namespace lumora::testing {

class TrayHost {
 public:
  // Starts the watcher on `bus` and waits until it owns its name; nothing (with the reason in
  // `error` when given) when it does not.
  static std::optional<TrayHost> start(const SessionBus& bus, std::string* error = nullptr);

  // The bus name of the next item that registers, or nothing when none does in time.
  std::optional<std::string> nextItem(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Forgets the registrations reported so far, such as those of programs that have ended since.
  void forgetItems();
  // The next line the watcher reported ("RegisterStatusNotifierItem <name>", ...), or nothing.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout);

  pid_t pid() const { return watcher_.pid(); }

 private:
  explicit TrayHost(Process watcher) : watcher_(std::move(watcher)) {}

  Process watcher_;
};

}  // namespace lumora::testing
