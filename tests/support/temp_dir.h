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

// Sets the TZ environment variable for the life of the scope (and calls tzset).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// Sets (or with nullptr removes) an environment variable for the life of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Milliseconds of a local wall-clock time in the current TZ (must exist once).
int64_t localMs(int year, int month, int day, int hour, int minute = 0, int second = 0);

}  // namespace lumora::testing
