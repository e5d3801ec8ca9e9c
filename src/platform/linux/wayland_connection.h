#pragma once

// A client's connection to the Wayland compositor, inside the Wayland module: the globals the
// compositor offers, and reading what it has sent without waiting for more.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace lumora {

class WaylandConnection {
 public:
  // The compositor that WAYLAND_DISPLAY names, with its globals listed; nothing (with the reason
  // in `why`) when it cannot be reached or does not answer within a short time.
  static std::unique_ptr<WaylandConnection> open(std::string* why);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  // Binds the global named `interface` at the lower of its version and `maxVersion`; null when the
  // compositor offers none. `version`, when given, receives the version bound.
  void* bind(const wl_interface* interface, uint32_t maxVersion, uint32_t* version = nullptr);
  bool offers(const char* interface) const;

  // Sends what was asked and waits, at most `limitMs`, until the compositor has answered all of
  // it. False when the connection failed or the time ran out.
  bool roundtrip(int limitMs);
  // Applies the events that have arrived, without waiting. False once the connection has failed.
  bool readArrived();

  wl_display* display() const { return display_; }

  struct Global {
    uint32_t name = 0;
    std::string interface;
    uint32_t version = 0;
  };
  std::vector<Global> globals;

 private:
  WaylandConnection() = default;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
};

// A millisecond count of the monotonic clock.
uint64_t monotonicMs();

}  // namespace lumora
