#include <windows.h>

#include <string>

#include "platform/native_host_registration.h"
#include "platform/windows/win32.h"

namespace lumora {
namespace {

// The per-user keys under which the Chromium-family browsers look up a native messaging host;
// each key's default value names the host's manifest file.
constexpr const wchar_t* kBrowserKeys[] = {
    L"Software\\Google\\Chrome\\NativeMessagingHosts",                // Google Chrome
    L"Software\\Microsoft\\Edge\\NativeMessagingHosts",               // Microsoft Edge
    L"Software\\Chromium\\NativeMessagingHosts",                      // Chromium
    L"Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts",  // Brave
    L"Software\\Yandex\\YandexBrowser\\NativeMessagingHosts",         // Yandex Browser
};

}  // namespace

void registerNativeHost(std::string_view hostName, const std::filesystem::path& manifestFile,
                        std::string_view) {
  // Here the browsers read the manifest the program already wrote; the keys only point at it.
  const std::wstring host = win32::wideFromUtf8(hostName);
  const std::wstring manifest = manifestFile.wstring();
  const auto bytes = static_cast<DWORD>((manifest.size() + 1) * sizeof(wchar_t));
  for (const wchar_t* base : kBrowserKeys) {
    const std::wstring key = std::wstring(base) + L"\\" + host;
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, manifest.c_str(), bytes);
  }
}

}  // namespace lumora
