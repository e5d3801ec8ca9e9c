#pragma once

// The window "main": the page in a WebView2 view inside a top-level window of ours.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/webview2_runtime.h"

namespace lumora::win32 {

// Microsoft's link to the runtime's installer for end users (the Evergreen Bootstrapper).
inline constexpr std::string_view kRuntimeDownloadPage = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// Why the window cannot open.
enum class WindowTrouble {
  kNoRuntime,      // no WebView2 runtime is installed
  kRuntimeFailed,  // one is, but its view could not start
};

// What the window takes from the rest of the program; tests replace the parts that reach out.
struct PageWindowServices {
  std::function<std::optional<WebViewRuntime>()> findRuntime;
  std::function<void(std::string_view address)> openInBrowser;
  // Tells the user why no window opens and offers the runtime's download page (through
  // openInBrowser); called at most once while the program runs.
  std::function<void(WindowTrouble trouble, const PageWindowServices& services)> explain;
  std::filesystem::path userDataFolder;  // the web view's own data, in the user's local data
  std::wstring language;                 // the user's locale name ("ru-RU"), the page's language
  std::wstring browserArguments;         // chosen by the user or an administrator
  // Where earlier versions kept the web view's data (in the roaming profile); removed when found.
  std::filesystem::path formerUserDataFolder;
};

// The loader's choices for this program (environment and policies), read once.
const WebViewChoices& programWebViewChoices();

// The services of the running program.
PageWindowServices programPageWindowServices();

// The system's message box that explains `trouble` in the user's language and, when the user
// asks for it, opens the runtime's download page.
void explainInMessageBox(WindowTrouble trouble, const PageWindowServices& services);

// Main thread only. Shows the window, creating it and its web view first when there is none.
// Without a usable runtime no window opens: the log says why and, the first time, the user is
// told (explain); the result is then false. Recording and the tray go on either way.
bool showPageWindow(const PageWindowServices& services);

// Main thread only. Hides the window as closing it does: its placement is kept for the next show,
// and the web view, its environment and the window are released, so that while hidden the program
// costs what the tray alone does. Nothing happens when there is no window.
void hidePageWindow();

// The window's handle, or null while there is no window; dialogs of the page open over it.
HWND pageWindowHandle();

}  // namespace lumora::win32
