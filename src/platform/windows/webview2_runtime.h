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
  // The release channel: 0 the WebView2 Runtime itself, then the browser's Beta, Dev and Canary.
  int channel = 0;
  HKEY root = nullptr;
  REGSAM view = 0;              // KEY_WOW64_32KEY for the per-machine record on 64-bit Windows
  std::wstring clientsKey;      // holds "pv" and, where the installer writes it, "location"
  std::wstring clientStateKey;  // holds "EBWebView", the version folder, where the installer writes it
  std::filesystem::path defaultApplicationFolder;  // the folder of version folders otherwise
};

// The registrations Microsoft documents, channel by channel from the most stable: per machine,
// then per user.
std::vector<RuntimeRegistration> documentedRuntimeRegistrations();

// The runtime of the first channel that has one, in the order of the channels (from the least
// stable when `leastStableFirst`), and within a channel the newest; nothing when none is installed
// or its client library is missing.
std::optional<WebViewRuntime> findWebViewRuntime(const std::vector<RuntimeRegistration>& registrations,
                                                 bool leastStableFirst = false);

// A runtime of a fixed version in `folder` (which holds msedgewebview2.exe and EBWebView); its
// version is the client library's. Nothing when the library is missing.
std::optional<WebViewRuntime> fixedVersionRuntime(const std::filesystem::path& folder);

// What the runtime's documented loader lets the user (an environment variable) or an
// administrator (a policy value named after the program's file, or "*", under HKEY_LOCAL_MACHINE
// and then HKEY_CURRENT_USER) choose in place of the program. The program honours the same.
struct WebViewChoices {
  std::filesystem::path browserFolder;   // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: a fixed-version runtime
  std::filesystem::path userDataFolder;  // WEBVIEW2_USER_DATA_FOLDER
  std::wstring additionalArguments;      // WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS
  bool leastStableFirst = false;         // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE = 1
};
// The runtime the choices lead to: the fixed-version one they name, else the installed one found
// in the channel order they ask for.
std::optional<WebViewRuntime> chosenWebViewRuntime(const WebViewChoices& choices);

// Where the policies lie, one key per choice below it.
inline constexpr wchar_t kWebViewPolicyKey[] = L"Software\\Policies\\Microsoft\\Edge\\WebView2";
// `programFile` is the program's file name ("Lumora.exe"); relative folders are taken from
// `programFolder`, as the loader takes them from the program's own.
WebViewChoices webViewChoices(std::wstring_view programFile, const std::filesystem::path& programFolder,
                              const std::wstring& policyKey = kWebViewPolicyKey);

// Whether a "pv" value names an installed version.
bool isInstalledRuntimeVersion(std::wstring_view version);
// Whether dotted version a is older than b, comparing the numbers one by one ("9.0" < "10.0").
bool isOlderVersion(std::wstring_view a, std::wstring_view b);

// Options of the environment: the page's language and the browser arguments chosen by the user.
// `targetVersion` is the runtime's own version, which the runtime requires to be present.
ComPtr<webview2::ICoreWebView2EnvironmentOptions> makeEnvironmentOptions(std::wstring language,
                                                                         std::wstring targetVersion,
                                                                         std::wstring arguments = {});

// Starts creating an environment of `runtime` with its user data in `userDataFolder`. `done`
// runs on this thread's message loop with the environment, or with the error; it does not run
// when this returns an error. Microsoft's loader, when it lies beside the program, is the way in;
// it finds the runtime and honours the choices itself.
Result<void> createWebViewEnvironment(
    const WebViewRuntime& runtime, const std::filesystem::path& userDataFolder, const std::wstring& language,
    const std::wstring& arguments,
    std::function<void(Result<ComPtr<webview2::ICoreWebView2Environment>>)> done);

// "<what> failed: <the system's text> (0x…)" for an HRESULT.
std::string hresultText(std::string_view what, HRESULT result);

}  // namespace lumora::win32
