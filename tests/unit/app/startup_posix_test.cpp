// Start-up in a data folder that others may read, where crashes left temporary files and links,
// and where nothing can be saved: the permissions, links and read-only folders are made the POSIX
// way.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app/startup.h"
#include "platform/log.h"
#include "store/data_files.h"
#include "support/read_only_folder.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

class PosixStartupTest : public ::testing::Test {
 protected:
  void TearDown() override { setLogPath({}); }
  TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", dir_.path()};
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path() / "config"};
  std::filesystem::path app_ = dir_.path() / "app.lumora.desktop";
};

TEST_F(PosixStartupTest, TheDataFolderIsClosedToOthersAndWhatCrashesLeftIsSweptAway) {
  namespace fs = std::filesystem;
  fs::create_directories(app_ / "days");
  fs::create_directories(app_ / "browser");
  for (const fs::path& folder : {app_, app_ / "days", app_ / "browser"})
    fs::permissions(folder, fs::perms::all);
  writeFile(app_ / "lumora.log", "an older line\n");
  fs::permissions(app_ / "lumora.log", fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read);
  const fs::path outside = dir_.path() / "outside.txt";
  writeFile(outside, "the user's own file\n");
  // What replacements cut short by a crash (or someone else) left at temporary names.
  fs::create_symlink(outside, app_ / "settings.json.tmp");
  fs::create_hard_link(outside, app_ / "sync.json.0123456789abcdef.tmp");
  writeFile(app_ / "days" / "2024-06-10.json.fedcba9876543210.tmp", "[");
  fs::create_directory(app_ / "days" / "2024-06-11.json.tmp");
  fs::create_directories(app_ / "account.bin.tmp" / "inside");
  writeFile(app_ / "browser" / "chromium.json.00000000000000ff.tmp", "{");  // the relay's, just now

  auto state = loadApplicationState();
  ASSERT_TRUE(state);
  auto mode = [](const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  };
  EXPECT_EQ(mode(app_), 0700u);
  EXPECT_EQ(mode(app_ / "days"), 0700u);
  EXPECT_EQ(mode(app_ / "browser"), 0700u);
  EXPECT_EQ(mode(app_ / "lumora.log"), 0600u);
  EXPECT_EQ(mode(app_ / "settings.json"), 0600u);
  EXPECT_EQ(mode(app_ / "native-host.json"), 0600u);
  EXPECT_NE(readFile(app_ / "lumora.log").find(" start: version="), std::string::npos);

  for (const char* gone : {"settings.json.tmp", "sync.json.0123456789abcdef.tmp",
                           "days/2024-06-10.json.fedcba9876543210.tmp", "days/2024-06-11.json.tmp"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(app_ / gone))) << gone;
  }
  EXPECT_TRUE(fs::exists(app_ / "account.bin.tmp" / "inside"));  // not ours to empty
  EXPECT_TRUE(fs::exists(app_ / "browser" / "chromium.json.00000000000000ff.tmp"));
  EXPECT_EQ(readFile(outside), "the user's own file\n");

  // Another user's folder is not this program's to change.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(app_.c_str(), 65534, 65534), 0);
    fs::permissions(app_, fs::perms::all);
    ASSERT_TRUE(loadApplicationState());
    EXPECT_EQ(mode(app_), 0777u);
  }
}

TEST_F(PosixStartupTest, WhenNothingCanBeSavedItSaysSoAndRunsOn) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void()> prepare;  // the data folder exists and is empty before it runs
    std::string problemHas;
    bool logged;
  };
  std::optional<testing::ReadOnlyFolder> readOnly;
  std::optional<ScopedEnv> noData;
  std::optional<ScopedEnv> home;
  const std::vector<Case> cases = {
      {"a home that cannot be created",
       [&] {
         writeFile(dir_.path() / "not-a-folder", "");
         noData.emplace("XDG_DATA_HOME", nullptr);
         home.emplace("HOME", (dir_.path() / "not-a-folder" / "home").c_str());
       },
       "not-a-folder", false},
      {"a data folder that may not be written", [&] { readOnly.emplace(app_); }, app_.string(), false},
      {"a file where the days go", [&] { writeFile(app_ / "days", "a file"); }, "days", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_);
    fs::create_directories(app_);
    c.prepare();
    if (readOnly && !readOnly->active()) GTEST_SKIP() << "cannot make a folder read-only here";
    ::testing::internal::CaptureStderr();
    auto state = loadApplicationState();
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state) << "the program runs on, showing what it records";
    EXPECT_TRUE(said.starts_with("Lumora cannot save what it records: ")) << said;
    EXPECT_NE(said.find(c.problemHas), std::string::npos) << said;
    EXPECT_NE((*state)->storageProblem.find(c.problemHas), std::string::npos) << (*state)->storageProblem;
    if (c.logged) {
      EXPECT_NE(readFile(app_ / "lumora.log").find(" start: cannot save: "), std::string::npos);
    }
    readOnly.reset();
    home.reset();
    noData.reset();
  }
  // A data folder in order says nothing.
  fs::remove_all(app_);
  ::testing::internal::CaptureStderr();
  auto state = loadApplicationState();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->storageProblem, "");
}

}  // namespace
}  // namespace lumora
