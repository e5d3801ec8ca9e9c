#pragma once

// The window "main": the page in a WebView2 view inside a top-level window of ours.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/webview2_runtime.h"

namespace lumora::win32 {

// Where the runtime's download page is; the window sends the user there when it cannot start.
inline constexpr std::string_view kRuntimeDownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// What the window takes from the rest of the program; tests replace the parts that reach out.
struct PageWindowServices {
  std::function<std::optional<WebViewRuntime>()> findRuntime;
  std::function<void(std::string_view address)> openInBrowser;
  std::filesystem::path userDataFolder;  // the web view's own data, inside the data directory
  std::wstring language;                 // the user's locale name ("ru-RU"), the page's language
};

// The services of the running program.
PageWindowServices programPageWindowServices();

// Main thread only. Shows the window, creating it and its web view first when there is none.
// Without a usable runtime no window opens: the log says why and the runtime's download page
// opens in the browser instead; the result is then false.
bool showPageWindow(const PageWindowServices& services);

}  // namespace lumora::win32
