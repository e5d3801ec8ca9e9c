#include "app/startup.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/log.h"
#include "platform/system.h"
#include "store/data_files.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace lumora {
namespace {

using testing::readFile;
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
  testing::ScopedUserFolders folders_{dir_.path(), dir_.path() / "config"};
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
  ASSERT_TRUE(executablePath());
  ASSERT_GT(log.size(), 20u) << log;
  EXPECT_TRUE(std::regex_match(log.substr(0, 20), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )"))) << log;
  EXPECT_EQ(log.substr(20), "start: version=0.1.0 exe=" + pathToUtf8(*executablePath()) + " data=" +
                                pathToUtf8(app_) + "\n");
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
  testing::ScopedNoUserFolders none;
  if (!none.possible()) GTEST_SKIP() << "the system knows the data folder without the environment";
  EXPECT_FALSE(loadApplicationState());
}

}  // namespace
}  // namespace lumora
