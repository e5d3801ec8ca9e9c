#pragma once

// What the Windows implementations of the seams share: text conversion between the program's UTF-8
// and the system's UTF-16 (done here and nowhere else), owners for the system's handles, the one
// place that turns a failed call into a message, and reading a known folder or a registry text.
// Only files in this folder include it.

#include <windows.h>

#include <shtypes.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumora::win32 {

// UTF-8 to UTF-16; every invalid sequence becomes U+FFFD, as util/text.h reads it.
std::wstring wideFromUtf8(std::string_view text);
// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf8FromWide(std::wstring_view text);

// "<call> failed: <the system's text for code> (<code>)". The system's text is read in English
// where the system has it, so that log lines read the same on every computer.
// `source` names the module that holds the texts of its own codes (WinHTTP's); null for the system.
std::string errorText(std::string_view call, DWORD code, HMODULE source = nullptr);
// "<the system's text for code> (<code>)", for messages that name the step themselves.
std::string systemMessage(DWORD code, HMODULE source = nullptr);
// The same for the calling thread's last error; call it before anything else can change it.
std::string lastErrorText(std::string_view call);

// Owns a kernel handle. Both null and INVALID_HANDLE_VALUE mean "none", since the system's calls
// use either to say that they failed.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }
  HANDLE get() const { return handle_; }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Owns an open registry key.
class UniqueKey {
 public:
  UniqueKey() = default;
  UniqueKey(UniqueKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  UniqueKey& operator=(UniqueKey&& other) noexcept {
    if (this != &other) {
      reset();
      key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
  }
  UniqueKey(const UniqueKey&) = delete;
  UniqueKey& operator=(const UniqueKey&) = delete;
  ~UniqueKey() { reset(); }

  HKEY get() const { return key_; }
  // For the calls that open a key into a pointer; releases the key held before.
  HKEY* receive() {
    reset();
    return &key_;
  }
  void reset() {
    if (key_) ::RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

// Owns memory that the system allocated with LocalAlloc (CryptProtectData's output, message texts).
struct LocalDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using UniqueLocal = std::unique_ptr<void, LocalDeleter>;

// The path of a known folder; nothing when the system has none for this user.
std::optional<std::filesystem::path> knownFolder(REFKNOWNFOLDERID id);

// The text of a REG_SZ value under `key` (in its subkey `subkey` unless that is null); nothing
// when the value is missing, of another type, or takes more than `maxBytes`.
std::optional<std::wstring> registryString(HKEY key, const wchar_t* subkey, const wchar_t* name,
                                           DWORD maxBytes = MAXDWORD);

}  // namespace lumora::win32
