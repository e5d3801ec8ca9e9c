// Environment and time-zone scopes on Windows. The C library keeps a copy of the environment of
// its own, so a variable is set in both; and the time-zone functions follow the system's zone, not
// TZ, so a zone is chosen through the platform's own switch, by the Windows name of its rules.

#include <windows.h>

#include <stdlib.h>

#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/windows/time_zone.h"
#include "platform/windows/win32.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace lumora::testing {
namespace {

// The zones the tests use, by the key names of the Windows zones with the same rules.
constexpr std::pair<std::string_view, std::string_view> kWindowsZones[] = {
    {"Europe/Berlin", "W. Europe Standard Time"},
    {"America/Havana", "Cuba Standard Time"},
    {"UTC", "UTC"},
};

std::string windowsZoneOf(std::string_view zone) {
  for (const auto& [iana, windows] : kWindowsZones) {
    if (iana == zone) return std::string(windows);
  }
  throw std::invalid_argument("no Windows zone is known for " + std::string(zone));
}

std::optional<std::string> currentValue(const std::wstring& name) {
  DWORD length = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring value(length, L'\0');
  length = ::GetEnvironmentVariableW(name.c_str(), value.data(), length);
  value.resize(length);
  return win32::utf8FromWide(value);
}

void setValue(const std::wstring& name, const char* value) {
  const std::optional<std::wstring> wide = value ? std::optional(win32::wideFromUtf8(value)) : std::nullopt;
  ::SetEnvironmentVariableW(name.c_str(), wide ? wide->c_str() : nullptr);
  // An empty value removes the variable from the C library's copy.
  _wputenv_s(name.c_str(), wide ? wide->c_str() : L"");
}

// The zone the scopes chose last; empty for the computer's own.
std::string& chosenZone() {
  static std::string zone;
  return zone;
}

}  // namespace

ScopedTimeZone::ScopedTimeZone(const char* zone) : previous_(chosenZone()), hadPrevious_(true) {
  chosenZone() = windowsZoneOf(zone);
  win32::useTimeZone(chosenZone());
}

ScopedTimeZone::~ScopedTimeZone() {
  chosenZone() = previous_;
  win32::useTimeZone(previous_);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const std::wstring wideName = win32::wideFromUtf8(name);
  if (std::optional<std::string> old = currentValue(wideName)) {
    previous_ = *old;
    hadPrevious_ = true;
  }
  setValue(wideName, value);
}

ScopedEnv::ScopedEnv(const char* name, const std::filesystem::path& value)
    : ScopedEnv(name, pathToUtf8(value).c_str()) {}

ScopedEnv::~ScopedEnv() {
  setValue(win32::wideFromUtf8(name_), hadPrevious_ ? previous_.c_str() : nullptr);
}

ScopedUserFolders::ScopedUserFolders(const std::filesystem::path& data, const std::filesystem::path& config)
    : data_("APPDATA", data), config_("LOCALAPPDATA", config) {}

// Without APPDATA the program still finds the user's roaming folder as a known folder.
ScopedNoUserFolders::ScopedNoUserFolders() : data_("APPDATA", nullptr), home_("LOCALAPPDATA", nullptr) {}

bool ScopedNoUserFolders::possible() const { return false; }

}  // namespace lumora::testing
