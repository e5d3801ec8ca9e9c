#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::testing {

// A fresh directory under the system's temporary folder, removed with everything in it when the
// object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view text);

// Makes the process read local times in the time zone `zone` ("Europe/Berlin", "America/Havana",
// "UTC") for the life of the scope: on Linux through TZ, on Windows through the Windows zone of
// the same rules (Windows has no TZ for its time-zone functions).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// Sets (or with nullptr removes) an environment variable for the life of the scope, for both the
// C library and the system's own calls. Values are UTF-8.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::filesystem::path& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Points the user's data and configuration folders (userDataRoot, userConfigRoot) at folders of
// the test for the life of the scope: XDG_DATA_HOME and XDG_CONFIG_HOME on Linux, APPDATA and
// LOCALAPPDATA on Windows.
class ScopedUserFolders {
 public:
  ScopedUserFolders(const std::filesystem::path& data, const std::filesystem::path& config);

 private:
  ScopedEnv data_;
  ScopedEnv config_;
};

// Takes the environment away from which the user's data folder is found, for the life of the
// scope. Where the system knows the folder without the environment (Windows' known folders),
// that is not possible, and tests of a missing data folder do not apply.
class ScopedNoUserFolders {
 public:
  ScopedNoUserFolders();
  bool possible() const;

 private:
  ScopedEnv data_;
  ScopedEnv home_;
};

// Milliseconds of a local wall-clock time in the current TZ (must exist once).
int64_t localMs(int year, int month, int day, int hour, int minute = 0, int second = 0);

}  // namespace lumora::testing
