#pragma once

// Desktop sessions of Wayland compositors for tests (KDE Plasma's, GNOME's, sway and weston), each
// headless and of its own: a fresh home with a runtime folder only the session's user can enter,
// a private session bus whose services get that home, the compositor on it, and native Wayland
// windows of a small GTK client. Everything is stopped by its pid when the session object goes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;

namespace lumora::testing {

// A window of the stand-in client (WAYLAND_WINDOW_CLIENT) run under the executable name given.
struct WaylandApp {
  Process process;
  uint32_t pid = 0;
};

class WaylandSession {
 public:
  virtual ~WaylandSession() = default;

  const std::filesystem::path& home() const { return home_.path(); }
  const SessionBus& bus() const { return *bus_; }
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  // The environment of a program of the session (see sessionEnvironment), on its Wayland display.
  std::map<std::string, std::optional<std::string>> environment() const;

  // Shows a window with `appId` and `title` in a process whose executable is named `exe`, and
  // waits until it is on screen; nothing when it does not come. `changes` apply to the session's
  // environment for that process (such as NO_AT_BRIDGE removed, to put it on the accessibility bus).
  std::optional<WaylandApp> showApp(const std::string& exe, const std::string& appId,
                                    const std::string& title,
                                    const std::map<std::string, std::optional<std::string>>& changes = {});
  // Gives the app's window a new title; false when the client does not confirm it.
  static bool retitle(WaylandApp& app, const std::string& title);
  // Puts the window of `appId` in front; false when the compositor refused the request.
  virtual bool activate(const std::string& appId) = 0;
  // Puts the first window of the process `pid` in front; false when the compositor refused.
  virtual bool activateProcess(uint32_t pid) = 0;
  // Makes the user active now, as an input would; false when the compositor did not take it.
  virtual bool resetIdle() = 0;
  // Keeps the user active for `duration`.
  void keepUserBusy(std::chrono::milliseconds duration);

 protected:
  std::string desktop_;
  std::string waylandDisplay_;
  TempDir home_;
  std::optional<SessionBus> bus_;
  std::optional<Process> compositor_;
  // sway's IPC socket, given to the session's programs as SWAYSOCK.
  std::optional<std::string> swaySocket_;
};

// kwin_wayland 5.27 on a virtual output. Its binary carries a file capability that this container
// cannot grant, so a copy of it runs (KWin goes by the end of its name).
class KWinSession final : public WaylandSession {
 public:
  // With `xwayland`, KWin runs an Xwayland for X11 clients too.
  static std::unique_ptr<KWinSession> start(std::string* error, bool xwayland = false);
  // The X display of KWin's Xwayland; empty when none comes up.
  std::string xDisplay();
  bool activate(const std::string& appId) override;
  bool activateProcess(uint32_t pid) override;
  // Moves the pointer through KWin's fake input, which a desktop entry grants the test's helper.
  bool resetIdle() override;
  // Loads and starts `script` (JavaScript) in KWin.
  bool runScript(const std::string& script);
  // Stops KWin and starts another in its place, as Plasma does after KWin crashed.
  bool restart(std::string* error);

 private:
  bool startKWin(std::string* error);
  bool xwayland_ = false;
  int scripts_ = 0;
};

// gnome-shell 43 headless on a virtual monitor, with a private system bus of its own.
class GnomeShellSession final : public WaylandSession {
 public:
  // The shell's session with a focus helper of the test's own enabled: an extension, since the
  // shell lets no other program put a window in front.
  static std::unique_ptr<GnomeShellSession> start(std::string* error);
  bool activate(const std::string& appId) override;
  bool activateProcess(uint32_t pid) override;
  // Resets Mutter's idle time (the shell runs with MUTTER_DEBUG_RESET_IDLETIME=1).
  bool resetIdle() override;
  // Stops the shell and starts it again in the same home, as a new login does.
  bool restart(std::string* error);

 private:
  bool startShell(std::string* error);
  // Calls the focus helper's `method` with `parameters`; true when it found the window.
  bool activateOnce(const char* method, GVariant* parameters);
  std::optional<SessionBus> systemBus_;
};

// sway 1.7 on a headless output. sway refuses to run as root, so under a root test it runs as the
// unprivileged user nobody (uid 65534), which the session bus lets in too; the programs the test
// starts stay the test's own and reach sway's sockets all the same.
class SwaySession final : public WaylandSession {
 public:
  // With `trayBar`, a bar whose tray is swaybar's StatusNotifierWatcher, up once this returns.
  static std::unique_ptr<SwaySession> start(bool trayBar, std::string* error);
  bool activate(const std::string& appId) override;
  bool activateProcess(uint32_t pid) override;
  const std::string& swaySocket() const { return *swaySocket_; }
  // Runs a sway command through swaymsg ("[pid=42] focus"); false when sway does not carry it out.
  bool command(const std::string& command);
  // Types one key on a virtual keyboard (wtype).
  bool resetIdle() override;
};

// weston 10 on a headless output: a compositor that shows programs no window but their own and
// offers no idle notices.
class WestonSession final : public WaylandSession {
 public:
  static std::unique_ptr<WestonSession> start(std::string* error);
  bool activate(const std::string&) override { return false; }
  bool activateProcess(uint32_t) override { return false; }
  bool resetIdle() override { return false; }
};

// The real program in a session of the test's, recording from the start: its data folder in the
// session's home, its output beside it, and what it writes there as it runs.
class WaylandProgram {
 public:
  // Writes settings.json with recording on for the device `deviceId`.
  WaylandProgram(const WaylandSession& session, const std::string& deviceId);

  std::filesystem::path dataDir() const { return session_.home() / "data" / "app.lumora.desktop"; }
  std::filesystem::path outputPath() const { return session_.home() / "lumora.out"; }
  std::string log() const;
  std::string output() const;

  // Starts the program; `hidden` keeps its window closed. A start while it runs shows its window.
  std::optional<Process> launch(bool hidden) const;
  // The message of the first log line that starts with `start`, once the program has written it.
  std::optional<std::string> waitForLine(std::string_view start,
                                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Waits until the segment in progress, as its checkpoint tells, is `app`'s and long enough to be
  // stored when it ends; false when that does not come within `limit`.
  bool waitForStretchToBeKept(const std::string& app, std::chrono::milliseconds limit) const;
  // Ends the program as the end of the session does; false unless it quits with code 0.
  static bool endsCleanly(Process& program);
  // The segments stored from a minute before `fromMs` to a minute after `toMs`.
  std::vector<Segment> segments(int64_t fromMs, int64_t toMs) const;

 private:
  const WaylandSession& session_;
};

// The items that the session's StatusNotifierWatcher holds, as it names them (a bus name and,
// for some watchers, the object path after it).
std::vector<std::string> registeredItems(GDBusConnection* bus);

}  // namespace lumora::testing
