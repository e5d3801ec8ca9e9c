#include "platform/windows/win32.h"

#include <shlobj.h>

#include <cstdio>

#include "util/text.h"

namespace lumora::win32 {

std::wstring wideFromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = nextCodePoint(text, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

std::string utf8FromWide(std::wstring_view text) {
  // wchar_t is a UTF-16 unit on Windows.
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string systemMessage(DWORD code, HMODULE source) {
  wchar_t* message = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (source ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  DWORD length = ::FormatMessageW(flags, source, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0) {
    // Not every system has its texts in English.
    length = ::FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  }
  UniqueLocal owner(message);
  std::wstring_view systemText = length > 0 ? std::wstring_view(message, length) : std::wstring_view();
  while (!systemText.empty() && (systemText.back() == L'\r' || systemText.back() == L'\n' ||
                                 systemText.back() == L' ' || systemText.back() == L'.')) {
    systemText.remove_suffix(1);
  }
  char number[24];
  std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(code));
  return (systemText.empty() ? std::string("error") : utf8FromWide(systemText)) + " (" + number + ")";
}

std::string errorText(std::string_view call, DWORD code, HMODULE source) {
  return std::string(call) + " failed: " + systemMessage(code, source);
}

std::string lastErrorText(std::string_view call) { return errorText(call, ::GetLastError()); }

std::optional<std::filesystem::path> knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') folder = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  return folder;
}

std::optional<std::wstring> registryString(HKEY key, const wchar_t* subkey, const wchar_t* name,
                                           DWORD maxBytes) {
  DWORD size = 0;
  if (::RegGetValueW(key, subkey, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size > maxBytes) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(key, subkey, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The size counts the terminating zero.
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

}  // namespace lumora::win32
