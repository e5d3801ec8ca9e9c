// Environment and time-zone scopes where the C library's environment is the process's.

#include <stdlib.h>
#include <time.h>

#include "support/temp_dir.h"
#include "util/path.h"

namespace lumora::testing {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* old = getenv("TZ")) {
    previous_ = old;
    hadPrevious_ = true;
  }
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (hadPrevious_) {
    setenv("TZ", previous_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = getenv(name)) {
    previous_ = old;
    hadPrevious_ = true;
  }
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::ScopedEnv(const char* name, const std::filesystem::path& value)
    : ScopedEnv(name, pathToUtf8(value).c_str()) {}

ScopedEnv::~ScopedEnv() {
  if (hadPrevious_) {
    setenv(name_.c_str(), previous_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedUserFolders::ScopedUserFolders(const std::filesystem::path& data, const std::filesystem::path& config)
    : data_("XDG_DATA_HOME", data), config_("XDG_CONFIG_HOME", config) {}

// Without XDG_DATA_HOME the folder is found from HOME.
ScopedNoUserFolders::ScopedNoUserFolders() : data_("XDG_DATA_HOME", nullptr), home_("HOME", nullptr) {}

bool ScopedNoUserFolders::possible() const { return true; }

}  // namespace lumora::testing
