#include "platform/linux/wayland_connection.h"

#include <poll.h>
#include <time.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumora {
namespace {

// How long the compositor may take to list its globals.
constexpr int kGreetingLimitMs = 2000;

void addGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  static_cast<WaylandConnection*>(data)->globals.push_back({name, interface, version});
}

void removeGlobal(void* data, wl_registry*, uint32_t name) {
  std::erase_if(static_cast<WaylandConnection*>(data)->globals,
                [name](const WaylandConnection::Global& global) { return global.name == name; });
}

const wl_registry_listener kRegistryListener = {addGlobal, removeGlobal};

void syncDone(void* data, wl_callback* callback, uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}

const wl_callback_listener kSyncListener = {syncDone};

// Reads what the socket holds, waiting at most `waitMs` for the first of it, and applies it.
bool readEvents(wl_display* display, int waitMs) {
  if (wl_display_get_error(display) != 0) return false;
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  pollfd socket{wl_display_get_fd(display), POLLIN, 0};
  int ready = poll(&socket, 1, waitMs);
  if (ready > 0) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  return wl_display_dispatch_pending(display) >= 0;
}

}  // namespace

uint64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

std::unique_ptr<WaylandConnection> WaylandConnection::open(std::string* why) {
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection());
  connection->display_ = wl_display_connect(nullptr);
  if (!connection->display_) {
    if (why) *why = std::string("no Wayland compositor to connect to (") + std::strerror(errno) + ")";
    return nullptr;
  }
  connection->registry_ = wl_display_get_registry(connection->display_);
  wl_registry_add_listener(connection->registry_, &kRegistryListener, connection.get());
  if (!connection->roundtrip(kGreetingLimitMs)) {
    if (why) *why = "the Wayland compositor did not list its globals";
    return nullptr;
  }
  return connection;
}

WaylandConnection::~WaylandConnection() {
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

bool WaylandConnection::offers(const char* interface) const {
  return std::ranges::any_of(globals,
                             [interface](const Global& global) { return global.interface == interface; });
}

void* WaylandConnection::bind(const wl_interface* interface, uint32_t maxVersion, uint32_t* version) {
  for (const Global& global : globals) {
    if (global.interface != interface->name) continue;
    uint32_t bound = std::min({global.version, maxVersion, static_cast<uint32_t>(interface->version)});
    if (version) *version = bound;
    return wl_registry_bind(registry_, global.name, interface, bound);
  }
  return nullptr;
}

bool WaylandConnection::roundtrip(int limitMs) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &kSyncListener, &done);
  const uint64_t deadline = monotonicMs() + static_cast<uint64_t>(limitMs);
  while (!done) {
    uint64_t now = monotonicMs();
    if (now >= deadline || !readEvents(display_, static_cast<int>(deadline - now))) {
      // The answer may still come; a destroyed callback hears nothing, so it cannot reach `done`.
      if (!done) wl_callback_destroy(callback);
      return false;
    }
  }
  return true;
}

bool WaylandConnection::readArrived() { return readEvents(display_, 0); }

}  // namespace lumora
