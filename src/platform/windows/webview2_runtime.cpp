#include "platform/windows/webview2_runtime.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <iterator>
#include <system_error>

#include "platform/system.h"
#include "platform/windows/com_callback.h"
#include "platform/windows/win32.h"

namespace lumora::win32 {
namespace {

using webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using webview2::ICoreWebView2Environment;
using webview2::ICoreWebView2EnvironmentOptions;

// The release channels by their application ids with Edge Update, from the most stable: the
// WebView2 Runtime, then the browser's Beta, Dev and Canary, which carry the runtime too; and the
// folders of their version folders below Program Files (x86) or the user's local data.
struct Channel {
  const wchar_t* id;
  const wchar_t* applicationFolder;
};
constexpr Channel kChannels[] = {
    {L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"Microsoft\\EdgeWebView\\Application"},
    {L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", L"Microsoft\\Edge Beta\\Application"},
    {L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"Microsoft\\Edge Dev\\Application"},
    {L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", L"Microsoft\\Edge SxS\\Application"},
};
constexpr wchar_t kClientsKey[] = L"Software\\Microsoft\\EdgeUpdate\\Clients\\";
constexpr wchar_t kClientStateKey[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
// The client library inside a version folder, for the architecture this program is built for.
constexpr wchar_t kClientLibrary[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr wchar_t kLoaderLibrary[] = L"WebView2Loader.dll";

std::optional<std::wstring> runtimeString(HKEY root, REGSAM view, const std::wstring& subkey,
                                          const wchar_t* name) {
  UniqueKey key;
  if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, key.receive()) != ERROR_SUCCESS)
    return std::nullopt;
  return win32::registryString(key.get(), nullptr, name);
}

bool isFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The version folder of one registration, checked to hold the client library.
std::optional<WebViewRuntime> runtimeOf(const RuntimeRegistration& registration) {
  std::optional<std::wstring> version =
      runtimeString(registration.root, registration.view, registration.clientsKey, L"pv");
  if (!version || !isInstalledRuntimeVersion(*version)) return std::nullopt;
  std::vector<std::filesystem::path> folders;
  if (std::optional<std::wstring> folder =
          runtimeString(registration.root, registration.view, registration.clientStateKey, L"EBWebView")) {
    folders.emplace_back(*folder);
  }
  if (std::optional<std::wstring> location =
          runtimeString(registration.root, registration.view, registration.clientsKey, L"location")) {
    folders.push_back(std::filesystem::path(*location) / *version);
  }
  if (!registration.defaultApplicationFolder.empty()) {
    folders.push_back(registration.defaultApplicationFolder / *version);
  }
  for (std::filesystem::path folder : folders) {
    if (!folder.has_filename()) folder = folder.parent_path();  // written with a final backslash
    // A folder of another version is what an update left behind; only the registered one counts.
    if (folder.filename() != *version) continue;
    std::filesystem::path library = folder / kClientLibrary;
    if (isFile(library)) return WebViewRuntime{*version, folder, library};
  }
  return std::nullopt;
}

// An environment variable's text; nothing when it is not set.
std::optional<std::wstring> environmentText(const wchar_t* name) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

// The file version of a module ("120.0.2210.91") from its version resource.
std::optional<std::wstring> fileVersion(const std::filesystem::path& file) {
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> info(size);
  if (!::GetFileVersionInfoW(file.c_str(), 0, size, info.data())) return std::nullopt;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof *fixed) {
    return std::nullopt;
  }
  return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
         std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
         std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

wchar_t* taskMemoryCopy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// The options the runtime reads once while it creates the environment.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring language, std::wstring targetVersion, std::wstring arguments)
      : arguments_(std::move(arguments)),
        language_(std::move(language)),
        targetVersion_(std::move(targetVersion)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return take(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(targetVersion_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return take(targetVersion_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  static HRESULT give(const std::wstring& text, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = taskMemoryCopy(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT take(std::wstring& text, LPCWSTR value) {
    text = value ? value : L"";
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring targetVersion_;
};

std::optional<unsigned long> versionPart(std::wstring_view& rest) {
  if (rest.empty() || !std::iswdigit(rest.front())) return std::nullopt;
  unsigned long value = 0;
  while (!rest.empty() && std::iswdigit(rest.front())) {
    value = value * 10 + static_cast<unsigned long>(rest.front() - L'0');
    rest.remove_prefix(1);
  }
  if (!rest.empty() && rest.front() == L'.') rest.remove_prefix(1);
  return value;
}

}  // namespace

std::vector<RuntimeRegistration> documentedRuntimeRegistrations() {
  std::filesystem::path machineFolder =
      knownFolder(FOLDERID_ProgramFilesX86).value_or(std::filesystem::path());
  std::filesystem::path userFolder = knownFolder(FOLDERID_LocalAppData).value_or(std::filesystem::path());
  auto below = [](const std::filesystem::path& base, const wchar_t* folder) {
    return base.empty() ? base : base / folder;
  };
  std::vector<RuntimeRegistration> registrations;
  for (int channel = 0; channel < static_cast<int>(std::size(kChannels)); ++channel) {
    const Channel& c = kChannels[channel];
    const std::wstring clients = std::wstring(kClientsKey) + c.id;
    const std::wstring state = std::wstring(kClientStateKey) + c.id;
    registrations.push_back({channel, HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, clients, state,
                             below(machineFolder, c.applicationFolder)});
    registrations.push_back(
        {channel, HKEY_CURRENT_USER, 0, clients, state, below(userFolder, c.applicationFolder)});
  }
  return registrations;
}

bool isInstalledRuntimeVersion(std::wstring_view version) {
  return !version.empty() && version != L"0.0.0.0";
}

bool isOlderVersion(std::wstring_view a, std::wstring_view b) {
  while (!a.empty() || !b.empty()) {
    unsigned long left = versionPart(a).value_or(0);
    unsigned long right = versionPart(b).value_or(0);
    if (left != right) return left < right;
    // A part that is not a number ends the comparison rather than looping on it.
    if ((!a.empty() && !std::iswdigit(a.front())) || (!b.empty() && !std::iswdigit(b.front()))) break;
  }
  return false;
}

std::optional<WebViewRuntime> findWebViewRuntime(const std::vector<RuntimeRegistration>& registrations,
                                                 bool leastStableFirst) {
  std::optional<WebViewRuntime> found;
  int foundChannel = 0;
  for (const RuntimeRegistration& registration : registrations) {
    std::optional<WebViewRuntime> runtime = runtimeOf(registration);
    if (!runtime) continue;
    const bool preferredChannel = found && (leastStableFirst ? registration.channel > foundChannel
                                                             : registration.channel < foundChannel);
    const bool sameChannel = found && registration.channel == foundChannel;
    if (!found || preferredChannel || (sameChannel && isOlderVersion(found->version, runtime->version))) {
      found = std::move(runtime);
      foundChannel = registration.channel;
    }
  }
  return found;
}

std::optional<WebViewRuntime> fixedVersionRuntime(const std::filesystem::path& folder) {
  std::filesystem::path library = folder / kClientLibrary;
  if (!isFile(library)) return std::nullopt;
  return WebViewRuntime{fileVersion(library).value_or(L""), folder, library};
}

std::optional<WebViewRuntime> chosenWebViewRuntime(const WebViewChoices& choices) {
  if (!choices.browserFolder.empty()) return fixedVersionRuntime(choices.browserFolder);
  return findWebViewRuntime(documentedRuntimeRegistrations(), choices.leastStableFirst);
}

WebViewChoices webViewChoices(std::wstring_view programFile, const std::filesystem::path& programFolder,
                              const std::wstring& policyKey) {
  // The variable first, then the machine's policy, then the user's; a policy value is named after
  // the program's file, or "*" for every program.
  auto chosen = [&](const wchar_t* variable, const wchar_t* policy) -> std::optional<std::wstring> {
    if (std::optional<std::wstring> value = environmentText(variable); value && !value->empty()) return value;
    const std::wstring key = policyKey + L"\\" + policy;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (const std::wstring& name : {std::wstring(programFile), std::wstring(L"*")}) {
        if (std::optional<std::wstring> value = runtimeString(root, 0, key, name.c_str());
            value && !value->empty()) {
          return value;
        }
      }
    }
    return std::nullopt;
  };
  auto folder = [&](const std::optional<std::wstring>& text) {
    if (!text) return std::filesystem::path();
    std::filesystem::path path(*text);
    return path.is_relative() && !programFolder.empty() ? programFolder / path : path;
  };
  WebViewChoices choices;
  choices.browserFolder = folder(chosen(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"BrowserExecutableFolder"));
  choices.userDataFolder = folder(chosen(L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder"));
  choices.additionalArguments =
      chosen(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments").value_or(L"");
  choices.leastStableFirst =
      chosen(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"ReleaseChannelPreference").value_or(L"") == L"1";
  return choices;
}

ComPtr<ICoreWebView2EnvironmentOptions> makeEnvironmentOptions(std::wstring language,
                                                               std::wstring targetVersion,
                                                               std::wstring arguments) {
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  *options.receive() = new (std::nothrow)
      EnvironmentOptions(std::move(language), std::move(targetVersion), std::move(arguments));
  return options;
}

std::string hresultText(std::string_view what, HRESULT result) {
  std::string text = errorText(what, static_cast<DWORD>(result));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  std::size_t number = text.rfind(" (");
  if (number != std::string::npos) text.resize(number);
  return text + " (" + code + ")";
}

Result<void> createWebViewEnvironment(const WebViewRuntime& runtime,
                                      const std::filesystem::path& userDataFolder,
                                      const std::wstring& language, const std::wstring& arguments,
                                      std::function<void(Result<ComPtr<ICoreWebView2Environment>>)> done) {
  ComPtr<ICoreWebView2EnvironmentOptions> options =
      makeEnvironmentOptions(language, runtime.version, arguments);
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler =
      makeCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                   ICoreWebView2Environment*>([done = std::move(done)](
                                                  HRESULT result, ICoreWebView2Environment* environment) {
        if (FAILED(result) || !environment) {
          done(
              failure(hresultText("creating the WebView2 environment", FAILED(result) ? result : E_POINTER)));
          return S_OK;
        }
        environment->AddRef();
        ComPtr<ICoreWebView2Environment> owned;
        *owned.receive() = environment;
        done(std::move(owned));
        return S_OK;
      });
  if (!options || !handler) return failure("creating the WebView2 environment failed: out of memory");

  // The libraries stay loaded for the life of the process: the environment's code lives in them.
  std::optional<std::filesystem::path> program = executablePath();
  std::filesystem::path programFolder = program ? program->parent_path() : std::filesystem::path();
  // Microsoft's loader, when it was installed beside the program, is the documented way in.
  if (!programFolder.empty() && isFile(programFolder / kLoaderLibrary)) {
    HMODULE loader =
        ::LoadLibraryExW((programFolder / kLoaderLibrary).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    auto create = loader ? reinterpret_cast<webview2::CreateEnvironmentWithOptionsFunction>(
                               reinterpret_cast<void*>(::GetProcAddress(loader, webview2::kLoaderExport)))
                         : nullptr;
    if (create) {
      HRESULT started = create(nullptr, userDataFolder.c_str(), options.get(), handler.get());
      if (FAILED(started)) return failure(hresultText(webview2::kLoaderExport, started));
      return {};
    }
  }
  HMODULE client = ::LoadLibraryExW(runtime.clientLibrary.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!client) return failure(lastErrorText("LoadLibraryExW of the WebView2 runtime"));
  auto create = reinterpret_cast<webview2::CreateEnvironmentFunction>(
      reinterpret_cast<void*>(::GetProcAddress(client, webview2::kCreateEnvironmentExport)));
  if (!create) return failure(lastErrorText("GetProcAddress in the WebView2 runtime"));
  HRESULT started = create(true, 0, userDataFolder.c_str(), options.get(), handler.get());
  if (FAILED(started)) return failure(hresultText(webview2::kCreateEnvironmentExport, started));
  return {};
}

}  // namespace lumora::win32
