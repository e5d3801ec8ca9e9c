#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <regex>

#include "platform/log.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "store/segment_checkpoint.h"
#include "support/read_only_folder.h"
#include "support/temp_dir.h"
#include "util/local_time.h"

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

TEST_F(StartupTest, AnUnreadableSyncStateIsKeptAsideAndStartsEmpty) {
  std::filesystem::create_directories(app_);
  const std::string damaged = R"({"deleted":["0a1b2c3d-1"],"ruleChanges":[{"id":)";
  writeFile(app_ / "sync.json", damaged);
  auto state = loadApplicationState();
  ASSERT_TRUE(state);
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(app_)) {
    if (entry.path().filename().string().starts_with("sync.json.bad-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFile(aside[0]), damaged);
  MutexLock lock((*state)->mutex);
  EXPECT_TRUE((*state)->sync.deleted.empty());

  // A missing one is simply empty, and nothing is set aside.
  std::filesystem::remove(aside[0]);
  std::filesystem::remove(app_ / "sync.json");
  ASSERT_TRUE(loadApplicationState());
  for (const auto& entry : std::filesystem::directory_iterator(app_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("sync.json.bad-")) << entry.path();
  }
}

TEST_F(StartupTest, APauseFurtherAheadThanTheProgramSetsReadsAsNone) {
  const int64_t now = systemNowMs();
  struct Case {
    const char* what;
    int64_t until;
    bool kept;
  };
  const Case cases[] = {
      {"an hour ahead", now + 3600000, true},
      {"a day and a half ahead (the clock went back)", now + 36 * 3600000LL, true},
      {"long over", now - 86400000, true},
      {"the year 2100", 4102444800000, false},
      {"the largest time", std::numeric_limits<int64_t>::max(), false},
  };
  for (const Case& c : cases) {
    Settings settings = freshSettings();
    settings.recording = true;
    settings.pausedUntilMs = c.until;
    std::filesystem::create_directories(app_);
    ASSERT_TRUE(saveSettings(app_, settings));
    auto state = loadApplicationState();
    ASSERT_TRUE(state);
    MutexLock lock((*state)->mutex);
    std::optional<int64_t> expected = c.kept ? std::optional<int64_t>(c.until) : std::nullopt;
    EXPECT_EQ((*state)->settings.pausedUntilMs, expected) << c.what;
    EXPECT_EQ(loadSettings(app_)->pausedUntilMs, expected) << c.what;
    EXPECT_TRUE((*state)->settings.recording) << c.what;
  }
}

TEST_F(StartupTest, TheDataFolderIsClosedToOthersAndWhatCrashesLeftIsSweptAway) {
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

TEST_F(StartupTest, WhenNothingCanBeSavedItSaysSoAndRunsOn) {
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

TEST_F(StartupTest, FinishesTheSegmentACrashLeftInProgress) {
  testing::ScopedTimeZone zone("UTC");
  const int64_t start = systemNowMs() - 600000;
  Segment segment{"0a1b2c3d-" + std::to_string(start), start, start + 95000, "writer", {}, {}, {}, "Draft"};
  std::filesystem::create_directories(app_ / "days");
  ASSERT_TRUE(saveCheckpoint(app_, segment));
  ASSERT_TRUE(loadApplicationState());
  EXPECT_EQ(readDayFile(app_, dayFileName(start)), std::vector<Segment>{segment});
  EXPECT_FALSE(std::filesystem::exists(checkpointPath(app_)));
}

TEST_F(StartupTest, NoDataFolderMeansNoStart) {
  ScopedEnv noData("XDG_DATA_HOME", nullptr);
  ScopedEnv noHome("HOME", nullptr);
  EXPECT_FALSE(loadApplicationState());
}

}  // namespace
}  // namespace lumora
