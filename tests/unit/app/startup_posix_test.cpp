// Start-up in a data folder that others may read, where crashes left temporary files and links,
// and where nothing can be saved: the permissions, links and read-only folders are made the POSIX
// way.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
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

  auto state = loadApplicationState(systemFiles());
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
    ASSERT_TRUE(loadApplicationState(systemFiles()));
    EXPECT_EQ(mode(app_), 0777u);
  }
}

TEST_F(PosixStartupTest, ADataFolderThatIsALinkHasTheFolderItNamesClosed) {
  namespace fs = std::filesystem;
  const fs::path real = dir_.path() / "elsewhere" / "lumora-data";
  fs::create_directories(real);
  fs::permissions(real, fs::perms::all);
  fs::create_symlink(real, app_);
  ASSERT_TRUE(loadApplicationState(systemFiles()));
  struct stat status {};
  ASSERT_EQ(::stat(real.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_directory(real / "days"));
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
      {"a days folder that may not be written, in a data folder that may",
       [&] {
         fs::create_directories(app_ / "days");
         readOnly.emplace(app_ / "days");
       },
       (app_ / "days").string(), true},
  };
  auto problemOf = [](SharedState& shared) {
    MutexLock lock(shared.mutex);
    return storageProblem(shared).value_or("");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_);
    fs::create_directories(app_);
    c.prepare();
    if (readOnly && !readOnly->active()) GTEST_SKIP() << "cannot make a folder read-only here";
    ::testing::internal::CaptureStderr();
    auto state = loadApplicationState(systemFiles());
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state) << "the program runs on, showing what it records";
    EXPECT_TRUE(said.starts_with("Lumora cannot save what it records: ")) << said;
    EXPECT_NE(said.find(c.problemHas), std::string::npos) << said;
    EXPECT_NE(problemOf(**state).find(c.problemHas), std::string::npos) << problemOf(**state);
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
  auto state = loadApplicationState(systemFiles());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(state);
  EXPECT_EQ(problemOf(**state), "");
}

// Reads as a user whom a file's permissions shut out. Root reads every file, so as root the
// thread's file-system identity becomes nobody's for the scope (which drops root's power over
// permissions), and what the program opens in the data folder is handed to nobody first.
class ShutOut {
 public:
  ShutOut(const std::filesystem::path& top, const std::filesystem::path& folder) {
    if (::geteuid() != 0) return;
    ::chmod(top.c_str(), 0711);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << entry.path();
    }
    if (::lchown(folder.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << folder;
    ::setfsuid(kNobody);
    ::setfsgid(kNobody);
    active_ = true;
  }
  ~ShutOut() {
    if (!active_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }

 private:
  static constexpr uid_t kNobody = 65534;
  bool active_ = false;
};

TEST_F(PosixStartupTest, ADamagedSettingsFileIsKeptAsideAndAnUnreadableOneLeftAlone) {
  namespace fs = std::filesystem;
  const std::string good =
      R"({"recording": true, "pausedUntilMs": null, "deviceId": "0badf00d", "excluded": [],)"
      R"( "recognize": false, "dayStartHour": 6})";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    bool unreadable;
  };
  const std::vector<Case> cases = {
      {"truncated", [&](const fs::path& file) { writeFile(file, good.substr(0, good.size() / 2)); }, false},
      {"zero-filled", [](const fs::path& file) { writeFile(file, std::string(4096, '\0')); }, false},
      {"a pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
      {"a directory", [](const fs::path& file) { fs::create_directories(file / "inside"); }, false},
      {"a file that may not be read",
       [&](const fs::path& file) {
         writeFile(file, good);
         fs::permissions(file, fs::perms::none);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_);
    fs::create_directories(app_ / "days");
    const fs::path file = app_ / "settings.json";
    c.plant(file);
    std::optional<ShutOut> shutOut;
    if (c.unreadable) shutOut.emplace(dir_.path(), app_);
    auto state = loadApplicationState(systemFiles());
    shutOut.reset();
    ASSERT_TRUE(state);
    const std::string log = readFile(app_ / "lumora.log");
    SharedState& shared = **state;
    MutexLock lock(shared.mutex);
    ASSERT_TRUE(shared.settingsProblem) << "the window says so";
    EXPECT_EQ(shared.settingsProblem->unreadable, c.unreadable);
    EXPECT_FALSE(shared.settings.recording);
    if (c.unreadable) {
      EXPECT_NE(log.find(" start: settings.json cannot be read ("), std::string::npos) << log;
      EXPECT_EQ(readFile(file), good) << "nothing is written over the user's settings";
      shared.settings.recording = true;
      saveSettingsOf(shared);
      EXPECT_EQ(readFile(file), good);
      continue;
    }
    EXPECT_NE(log.find(" start: settings.json is damaged ("), std::string::npos) << log;
    int aside = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(app_)) {
      if (!entry.path().filename().string().starts_with("settings.json.bad-")) continue;
      ++aside;
      struct stat status {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
      if (S_ISREG(status.st_mode)) {
        EXPECT_EQ(status.st_mode & 07777, 0600u) << "what is kept is the user's alone";
      }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(loadSettings(systemFiles(), app_)) << "fresh settings replace it";
  }
}

}  // namespace
}  // namespace lumora
