#pragma once

// Reading and restoring values of the current user's registry, for the tests that check what the
// program writes there and put back what was there before.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace lumora::testing {

// A value as the registry keeps it: its type and its bytes.
struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool operator==(const RegistryValue&) const = default;
};

inline std::optional<RegistryValue> readRegistryValue(const std::wstring& key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  const DWORD flags = RRF_RT_ANY | RRF_NOEXPAND;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, flags, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  RegistryValue value{type, std::vector<BYTE>(size)};
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, flags, &type, value.data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.data.resize(size);
  return value;
}

// The bytes of a REG_SZ value holding `text`: UTF-16 with its terminating zero.
inline RegistryValue stringValue(const std::wstring& text) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return RegistryValue{REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

// Puts a value back as it was when the scope began (or removes it when there was none).
class SavedRegistryValue {
 public:
  SavedRegistryValue(std::wstring key, const wchar_t* name)
      : key_(std::move(key)), name_(name ? std::optional<std::wstring>(name) : std::nullopt),
        saved_(readRegistryValue(key_, name)) {}
  SavedRegistryValue(const SavedRegistryValue&) = delete;
  SavedRegistryValue& operator=(const SavedRegistryValue&) = delete;
  ~SavedRegistryValue() {
    const wchar_t* name = name_ ? name_->c_str() : nullptr;
    if (saved_) {
      ::RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name, saved_->type, saved_->data.data(),
                        static_cast<DWORD>(saved_->data.size()));
    } else {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name);
    }
  }

 private:
  std::wstring key_;
  std::optional<std::wstring> name_;
  std::optional<RegistryValue> saved_;
};

}  // namespace lumora::testing
