#pragma once

// Finding the WebView2 runtime installed on the computer and starting an environment of it.
// Microsoft documents the installed (Evergreen) runtime through its client key of Edge Update:
// the value "pv" holds the installed version (missing, empty or "0.0.0.0" when it is not
// installed), and the runtime's files lie in a folder named after that version.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/com.h"
#include "platform/windows/webview2_abi.h"
#include "util/result.h"

namespace lumora::win32 {

// The installed runtime the window uses.
struct WebViewRuntime {
  std::wstring version;                 // "120.0.2210.91"
  std::filesystem::path folder;         // the version folder, which holds msedgewebview2.exe
  std::filesystem::path clientLibrary;  // EmbeddedBrowserWebView.dll of this program's architecture
};

// One place where an installation of the runtime is recorded.
struct RuntimeRegistration {
  HKEY root = nullptr;
  REGSAM view = 0;              // KEY_WOW64_32KEY for the per-machine record on 64-bit Windows
  std::wstring clientsKey;      // holds "pv" and, where the installer writes it, "location"
  std::wstring clientStateKey;  // holds "EBWebView", the version folder, where the installer writes it
  std::filesystem::path defaultApplicationFolder;  // the folder of version folders otherwise
};

// The registrations Microsoft documents: per machine, then per user.
std::vector<RuntimeRegistration> documentedRuntimeRegistrations();

// The newest usable runtime among the registrations; nothing when none is installed or its
// client library is missing.
std::optional<WebViewRuntime> findWebViewRuntime(const std::vector<RuntimeRegistration>& registrations);

// Whether a "pv" value names an installed version.
bool isInstalledRuntimeVersion(std::wstring_view version);
// Whether dotted version a is older than b, comparing the numbers one by one ("9.0" < "10.0").
bool isOlderVersion(std::wstring_view a, std::wstring_view b);

// Options of the environment: the page's language and nothing else. `targetVersion` is the
// runtime's own version, which the runtime requires to be present.
ComPtr<webview2::ICoreWebView2EnvironmentOptions> makeEnvironmentOptions(std::wstring language,
                                                                         std::wstring targetVersion);

// Starts creating an environment of `runtime` with its user data in `userDataFolder`. `done`
// runs on this thread's message loop with the environment, or with the error; it does not run
// when this returns an error.
Result<void> createWebViewEnvironment(
    const WebViewRuntime& runtime, const std::filesystem::path& userDataFolder, const std::wstring& language,
    std::function<void(Result<ComPtr<webview2::ICoreWebView2Environment>>)> done);

// "<what> failed: <the system's text> (0x…)" for an HRESULT.
std::string hresultText(std::string_view what, HRESULT result);

}  // namespace lumora::win32
