#include <windows.h>

#include <string>

#include "platform/native_host_registration.h"
#include "platform/windows/win32.h"

namespace lumora {

void registerNativeHost(std::string_view hostName, const std::filesystem::path& manifestFile,
                        std::string_view, std::span<const NativeHostPlace> places) {
  // Here the browsers read the manifest the program already wrote; the keys only point at it.
  const std::wstring host = win32::wideFromUtf8(hostName);
  const std::wstring manifest = manifestFile.wstring();
  const auto bytes = static_cast<DWORD>((manifest.size() + 1) * sizeof(wchar_t));
  for (const NativeHostPlace& place : places) {
    const std::wstring key = win32::wideFromUtf8(place.registryKey) + L"\\" + host;
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, manifest.c_str(), bytes);
  }
}

}  // namespace lumora
