#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumora {

// The window in front as a Wayland compositor (or X11) describes it.
struct FrontWindow {
  // Stable while the window exists and unique within its source; never 0.
  uint64_t id = 0;
  // The process that owns the window; 0 when the source cannot say (the generic wlroots protocol).
  uint32_t pid = 0;
  // The Wayland app id (or the X11 class); empty when unknown.
  std::string appId;
  std::string title;
  // The window is an X11 client under XWayland, so X11 can be asked about it.
  bool xwayland = false;
};

// Where a Wayland desktop learns which window is in front. Used by the collector's thread only;
// a call answers from what the compositor has already sent and never blocks for long.
class WindowSource {
 public:
  virtual ~WindowSource() = default;
  // The window that has the user's attention; nothing when none has.
  virtual std::optional<FrontWindow> front() = 0;
  // What the log names the source by ("sway IPC", "KWin script", ...).
  virtual std::string name() const = 0;
};

// Where a Wayland desktop learns how long the user has been idle. Same thread rules as above.
class IdleSource {
 public:
  virtual ~IdleSource() = default;
  // Milliseconds since the user's last keyboard or pointer input; nothing when unknown.
  virtual std::optional<uint32_t> idleMs() = 0;
  virtual std::string name() const = 0;
};

// Each answers nothing when its compositor is not there or refuses; `why`, when given, then
// receives a short reason for the log.
std::unique_ptr<WindowSource> openSwayWindows(std::string* why);
std::unique_ptr<WindowSource> openWlrToplevelWindows(std::string* why);
std::unique_ptr<WindowSource> openKWinWindows(std::string* why);
std::unique_ptr<WindowSource> openGnomeShellWindows(std::string* why);
// ext_idle_notifier_v1, or org_kde_kwin_idle where only that is offered.
std::unique_ptr<IdleSource> openWaylandIdle(std::string* why);
// org.gnome.Mutter.IdleMonitor on the session bus.
std::unique_ptr<IdleSource> openMutterIdle(std::string* why);

}  // namespace lumora
