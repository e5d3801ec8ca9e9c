#include <windows.h>

#include "platform/media.h"
#include "platform/windows/win32.h"

namespace lumora {
namespace {

// MPC-HC keeps one subkey per file it played, each with the time it was last opened and the file.
constexpr wchar_t kHistoryKey[] = L"Software\\MPC-HC\\MPC-HC\\MediaHistory";
constexpr DWORD kMaxSubkeyName = 256;  // UTF-16 units
constexpr DWORD kMaxValueBytes = 2048;

std::optional<std::string> stringValue(HKEY key, const wchar_t* subkey, const wchar_t* name) {
  std::optional<std::wstring> value = win32::registryString(key, subkey, name, kMaxValueBytes);
  if (!value) return std::nullopt;
  return win32::utf8FromWide(*value);
}

}  // namespace

std::vector<PlayerHistoryEntry> readPlayerHistory() {
  std::vector<PlayerHistoryEntry> entries;
  win32::UniqueKey history;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kHistoryKey, 0, KEY_READ, history.receive()) != ERROR_SUCCESS) {
    return entries;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[kMaxSubkeyName];
    DWORD length = kMaxSubkeyName;
    if (::RegEnumKeyExW(history.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    std::optional<std::string> lastOpened = stringValue(history.get(), name, L"LastOpened");
    if (!lastOpened) continue;
    std::optional<std::string> fileName = stringValue(history.get(), name, L"Filename");
    if (!fileName) continue;
    entries.push_back(PlayerHistoryEntry{std::move(*lastOpened), std::move(*fileName)});
  }
  return entries;
}

}  // namespace lumora
