#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace lumora {

// An image of 8-bit RGBA pixels with straight (not premultiplied) alpha, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes
  bool operator==(const RgbaImage&) const = default;
};

// One entry of the tray menu; an empty id makes a separator.
struct TrayMenuEntry {
  std::string id;
  std::string text;
  bool checkable = false;
};

// What the tray shows at one moment.
struct TrayLook {
  bool checked = false;  // the check mark of the checkable entry
  bool live = false;     // the full icon when true, the faded one otherwise
  // Its first line is the state; further lines, after line feeds, say more (today's total, what
  // is being recorded).
  std::string tooltip;
  // Recording but paused: the faded icon with a pause mark, so that it differs from off.
  bool paused = false;
  // The text of the entry "pause" now ("Resume (paused until 14:05)" while paused); empty keeps
  // the menu's own.
  std::string pauseText;
  bool operator==(const TrayLook&) const = default;
};

// The look of a paused tray: `faded` with a pause mark (two bars on a dark disc) in its lower
// right corner.
RgbaImage pausedIcon(const RgbaImage& faded);

// Where the page's call gets its answer; callable from any thread.
using BridgeReply = std::function<void(Result<Json> outcome)>;

// What the program supplies to the shell. Every handler runs on the main thread.
struct ShellHandlers {
  // The start-up of the first instance; runs once before the event loop. An error ends the
  // process with code 1 and "Lumora failed to start: <error>" on the standard error stream and
  // in the log.
  std::function<Result<void>()> setup;
  // The page's command bridge: runs the command `name`, or has it run, and hands `reply` its JSON
  // result, or an error that rejects the call. `reply` may be called later and from any thread,
  // once; the shell carries the reply to the page on the main thread, whatever other calls were
  // answered meanwhile.
  std::function<void(std::string_view name, const Json& args, BridgeReply reply)> invoke;
  // A tray menu entry was chosen.
  std::function<void(std::string_view id)> menuChosen;
  // The program is asked to end: SIGINT, SIGTERM or SIGHUP arrived, or the desktop session is
  // over. The handler stores what must survive and calls quitShell. Closing the window only hides
  // it (and lets its web view go): the program lives on in the tray.
  std::function<void()> endRequested;
};

// Runs the application shell with the application id "app.lumora.desktop" and returns the
// process's exit code. The first instance runs `setup` and then the event loop until quitShell.
// A later start hands its command line over to the first instance, which shows its window
// unless that start was given "--hidden", and returns at once without running `setup`.
int runShell(const std::vector<std::string>& args, ShellHandlers handlers);

// The program started again by the first instance to show the main window in a process of its
// own, over the socket at descriptor `socket`: runs the window until the program closes its end of
// the socket or ends, and returns the process's exit code. Where the window lives in the program's
// own process, fails at once.
int runWindowProcess(int socket, const std::vector<std::string>& args);

// Whether this process is the first instance, the one that ran `setup`.
bool isPrimaryInstance();

// Main thread only. Makes the main window visible and focused, creating it first if needed.
void showMainWindow();
// Main thread only. Ends the event loop; runShell then returns `code`.
void quitShell(int code);
// Any thread. Runs `work` on the main thread soon; never waits for it.
void runOnMainThread(std::function<void()> work);

// Main thread only, after `setup` has begun. Puts the program's icon into the notification
// area with this menu: the desktop's StatusNotifierItem host when there is one, else the X
// system tray. A left click shows the main window; the menu opens on a right click.
Result<void> createTray(const std::vector<TrayMenuEntry>& menu, const RgbaImage& liveIcon,
                        const RgbaImage& fadedIcon, const TrayLook& look);
// Main thread only, after createTray. Whether the icon is in a notification area or can come
// into one: a StatusNotifierWatcher is on the session bus, or a display is open whose system
// tray (now or once one starts) takes the icon.
bool trayCanAppear();
// Whether the main window can be shown: its toolkit is installed and a display is named. Nothing
// heavy is loaded to find out. Fails with the reason.
Result<void> windowCanAppear();
// Main thread only. Brings the tray in line with `look`; does nothing before createTray.
void updateTray(const TrayLook& look);

// The application's icon as built into the program; nothing when it is missing or unreadable.
std::optional<RgbaImage> applicationIcon();

}  // namespace lumora
