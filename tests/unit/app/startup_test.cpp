#include "app/startup.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/log.h"
#include "store/data_files.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

TEST(CommandLine, ChoosesTheRole) {
  struct Case {
    std::vector<std::string> args;
    bool nativeHost;
    bool hidden;
  };
  const Case cases[] = {
      {{"lumora"}, false, false},
      {{"lumora", "chrome-extension://abcdefghijklmnop/"}, true, false},
      {{"lumora", "--parent-window=0", "chrome-extension://x/"}, true, false},
      {{"lumora", "chrome-extension:/abc/"}, false, false},
      {{"lumora", "chrome-extension:"}, false, false},
      {{"chrome-extension://abc/"}, false, false},  // the program path plays no part
      {{"lumora", "--hidden"}, false, true},
      {{"lumora", "--Hidden"}, false, false},
      {{"lumora", "--hidden=1"}, false, false},
      {{"lumora", "x", "--hidden"}, false, true},
  };
  for (const Case& c : cases) {
    CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.nativeHost, c.nativeHost) << c.args.back();
    EXPECT_EQ(line.hidden, c.hidden) << c.args.back();
  }
}

class StartupTest : public ::testing::Test {
 protected:
  void TearDown() override { setLogPath({}); }
  TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", dir_.path().c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
  std::filesystem::path app_ = dir_.path() / "app.lumora.desktop";
};

TEST_F(StartupTest, FirstRunCreatesTheDataDirectory) {
  auto state = loadApplicationState();
  ASSERT_TRUE(state);
  EXPECT_TRUE(std::filesystem::is_directory(app_ / "days"));
  std::optional<Settings> settings = loadSettings(app_);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(std::regex_match(settings->deviceId, std::regex("[0-9a-f]{8}")));
  EXPECT_FALSE(settings->recording);
  EXPECT_EQ(settings->dayStartHour, 4u);
  std::string log = readFile(app_ / "lumora.log");
  EXPECT_TRUE(std::regex_match(
      log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d start: version=0\.1\.0 exe=/\S+ data=)" +
                      app_.string() + "\n")))
      << log;
  EXPECT_EQ((*state)->syncPath, app_ / "sync.json");
}

TEST_F(StartupTest, KeepsTheDeviceIdAndReplacesACorruptFileKeepingItAside) {
  ASSERT_TRUE(loadApplicationState());
  std::string first = loadSettings(app_)->deviceId;
  ASSERT_TRUE(loadApplicationState());
  EXPECT_EQ(loadSettings(app_)->deviceId, first);

  writeFile(app_ / "settings.json", "{\"deviceId\": \"abc\", ");
  auto state = loadApplicationState();
  ASSERT_TRUE(state);
  std::string fresh = loadSettings(app_)->deviceId;
  EXPECT_NE(fresh, first);
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(app_)) {
    if (entry.path().filename().string().starts_with("settings.json.bad-")) {
      EXPECT_EQ(readFile(entry.path()), "{\"deviceId\": \"abc\", ");
      ++aside;
    }
  }
  EXPECT_EQ(aside, 1);
  MutexLock lock((*state)->mutex);
  EXPECT_EQ((*state)->settings.deviceId, fresh);
}

TEST_F(StartupTest, NoDataFolderMeansNoStart) {
  ScopedEnv noData("XDG_DATA_HOME", nullptr);
  ScopedEnv noHome("HOME", nullptr);
  EXPECT_FALSE(loadApplicationState());
}

}  // namespace
}  // namespace lumora
