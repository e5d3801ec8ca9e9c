#pragma once

// What the pieces of the Windows shell share inside the process: the message window of the first
// instance, the handlers given to runShell, and the files built into the program.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "util/json.h"
#include "util/result.h"

namespace lumora::win32 {

// The window that receives the shell's messages (work posted to the main thread, a second start,
// the end of the program); a hidden top-level window, never shown. Null before runShell made it.
HWND shellWindow();
// The program's module, for resources and window classes.
HINSTANCE programInstance();

// Main thread only. The program is asked to end (the session ends, a control event arrived, the
// installer asks); the first request runs the program's handler, later ones are ignored.
void requestEnd();
// Main thread only. A tray menu entry was chosen; a left click on the tray icon was released.
void trayMenuChosen(std::string_view id);
void trayIconActivated();

// The message the tray icon sends to the shell's window, and what the tray does with it.
constexpr UINT kTrayMessage = WM_APP + 4;
void trayNotification(WPARAM wParam, LPARAM lParam);
// Takes the tray icon away; the shell calls it when its loop has ended.
void removeTray();
// Explorer has started again (TaskbarCreated): the icon shown before is put back.
void trayShellRestarted();
// The tray's popup menu, null before createTray; its command ids are the entries' positions + 1.
HMENU trayMenu();
// Main thread only. Runs a command of the page through the program's handler, which hands
// `reply` the result, or an error that rejects the page's call, now or later from another thread.
void invokeCommand(std::string_view name, const Json& args, BridgeReply reply);

// The icon resource `name` of `module` at `side` x `side` pixels, from the entry of that size or,
// without one, the entry the system scales to it; nothing when the module has no such icon.
std::optional<RgbaImage> iconImage(HMODULE module, const wchar_t* name, int side);
// The side of the system's small icons (the notification area's) at the primary display's DPI.
int smallIconSide();

// The built-in file `name` of the page folder ("index.html", "icon.png"); empty when missing.
std::string builtInFile(std::string_view name);

}  // namespace lumora::win32
