#include "platform/windows/webview2_runtime.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <system_error>

#include "platform/system.h"
#include "platform/windows/com_callback.h"
#include "platform/windows/win32.h"

namespace lumora::win32 {
namespace {

using webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using webview2::ICoreWebView2Environment;
using webview2::ICoreWebView2EnvironmentOptions;

// The runtime's application id with Edge Update.
constexpr wchar_t kRuntimeClientsKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kRuntimeClientStateKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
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

wchar_t* taskMemoryCopy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// The options the runtime reads once while it creates the environment.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring language, std::wstring targetVersion)
      : language_(std::move(language)), targetVersion_(std::move(targetVersion)) {}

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
  auto applicationFolder = [](const std::filesystem::path& base) {
    return base.empty() ? base : base / L"Microsoft\\EdgeWebView\\Application";
  };
  return {
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRuntimeClientsKey, kRuntimeClientStateKey,
       applicationFolder(machineFolder)},
      {HKEY_CURRENT_USER, 0, kRuntimeClientsKey, kRuntimeClientStateKey, applicationFolder(userFolder)},
  };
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

std::optional<WebViewRuntime> findWebViewRuntime(const std::vector<RuntimeRegistration>& registrations) {
  std::optional<WebViewRuntime> newest;
  for (const RuntimeRegistration& registration : registrations) {
    std::optional<WebViewRuntime> runtime = runtimeOf(registration);
    if (runtime && (!newest || isOlderVersion(newest->version, runtime->version)))
      newest = std::move(runtime);
  }
  return newest;
}

ComPtr<ICoreWebView2EnvironmentOptions> makeEnvironmentOptions(std::wstring language,
                                                               std::wstring targetVersion) {
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  *options.receive() = new (std::nothrow) EnvironmentOptions(std::move(language), std::move(targetVersion));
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
                                      const std::wstring& language,
                                      std::function<void(Result<ComPtr<ICoreWebView2Environment>>)> done) {
  ComPtr<ICoreWebView2EnvironmentOptions> options = makeEnvironmentOptions(language, runtime.version);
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
