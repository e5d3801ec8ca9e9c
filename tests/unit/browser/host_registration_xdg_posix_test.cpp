// Registration with the browsers of a Linux desktop: a copy of the manifest in each browser's
// folder under XDG_CONFIG_HOME.

#include <gtest/gtest.h>

#include "browser/host_registration.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kBrowserFolders[] = {"google-chrome", "microsoft-edge", "chromium",
                                           "BraveSoftware/Brave-Browser", "yandex-browser"};

class HostRegistrationTest : public ::testing::Test {
 protected:
  std::filesystem::path browserManifest(const char* folder) {
    return dir_.path() / "config" / folder / "NativeMessagingHosts" / "com.lumora.desktop.json";
  }
  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path() / "config"};
  std::filesystem::path data_ = dir_.path() / "data" / "app.lumora.desktop";
};

TEST_F(HostRegistrationTest, EveryBrowserGetsTheManifestOfTheLatestPlace) {
  registerHost(systemFiles(), data_, "/old/place/lumora");
  registerHost(systemFiles(), data_, "/new/place/lumora");
  std::string expected = hostManifestText("/new/place/lumora");
  EXPECT_EQ(readFile(data_ / "native-host.json"), expected);
  for (const char* folder : kBrowserFolders) EXPECT_EQ(readFile(browserManifest(folder)), expected) << folder;
}

TEST_F(HostRegistrationTest, NoBrowserIsToldWhenTheManifestCannotBeWritten) {
  // A folder in the manifest's place makes its replacement fail, whoever runs the test.
  std::filesystem::create_directories(data_ / "native-host.json" / "x");
  registerHost(systemFiles(), data_, "/opt/lumora");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config"));
}

}  // namespace
}  // namespace lumora
