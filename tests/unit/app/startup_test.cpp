#include "app/startup.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "app/tray.h"
#include "collect/current_checkpoint.h"
#include "platform/log.h"
#include "platform/system.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "store/segment_checkpoint.h"
#include "support/faulty_files.h"
#include "support/temp_dir.h"
#include "util/local_time.h"
#include "util/path.h"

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
    std::optional<int> windowSocket = std::nullopt;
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
      {{"lumora", "--window-process=3"}, false, false, 3},
      {{"lumora", "--window-process=3", "--automation"}, false, false, 3},
      // Other forms are a user's unknown arguments: the program with its window, as ever.
      {{"lumora", "--window-process"}, false, false},
      {{"lumora", "--window-process="}, false, false},
      {{"lumora", "--window-process=3x"}, false, false},
      {{"lumora", "--window-process=-1"}, false, false},
      {{"lumora", "--window-process=99999999999"}, false, false},
  };
  for (const Case& c : cases) {
    CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.nativeHost, c.nativeHost) << c.args.back();
    EXPECT_EQ(line.hidden, c.hidden) << c.args.back();
    EXPECT_EQ(line.windowSocket, c.windowSocket) << c.args.back();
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
  auto state = loadApplicationState(systemFiles());
  ASSERT_TRUE(state);
  EXPECT_TRUE(std::filesystem::is_directory(app_ / "days"));
  std::optional<Settings> settings = loadSettings(systemFiles(), app_);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(std::regex_match(settings->deviceId, std::regex("[0-9a-f]{8}")));
  EXPECT_FALSE(settings->recording);
  EXPECT_EQ(settings->dayStartHour, 4u);
  std::string log = readFile(app_ / "lumora.log");
  ASSERT_TRUE(executablePath());
  ASSERT_GT(log.size(), 20u) << log;
  EXPECT_TRUE(std::regex_match(log.substr(0, 20), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )"))) << log;
  EXPECT_EQ(log.substr(20),
            "start: version=0.1.0 exe=" + pathToUtf8(*executablePath()) + " data=" + pathToUtf8(app_) + "\n");
  EXPECT_EQ((*state)->syncPath, app_ / "sync.json");
}

TEST_F(StartupTest, KeepsTheDeviceIdAndReplacesACorruptFileKeepingItAside) {
  ASSERT_TRUE(loadApplicationState(systemFiles()));
  std::string first = loadSettings(systemFiles(), app_)->deviceId;
  ASSERT_TRUE(loadApplicationState(systemFiles()));
  EXPECT_EQ(loadSettings(systemFiles(), app_)->deviceId, first);

  writeFile(app_ / "settings.json", "{\"deviceId\": \"abc\", ");
  auto state = loadApplicationState(systemFiles());
  ASSERT_TRUE(state);
  std::string fresh = loadSettings(systemFiles(), app_)->deviceId;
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

TEST_F(StartupTest, ADamagedSettingsFileThatCannotBeMovedAsideIsLeftAsItIs) {
  std::filesystem::create_directories(app_);
  writeFile(app_ / "settings.json", "{\"deviceId\": \"abc\", ");
  testing::FaultyFiles files;
  files.failFrom(testing::FileCall::kRename, 1, "Permission denied", "settings.json");
  auto state = loadApplicationState(files);
  ASSERT_TRUE(state);
  EXPECT_EQ(readFile(app_ / "settings.json"), "{\"deviceId\": \"abc\", ") << "not written over";
  MutexLock lock((*state)->mutex);
  ASSERT_TRUE((*state)->settingsProblem);
  EXPECT_TRUE((*state)->settingsProblem->unreadable);
  EXPECT_NE((*state)->settingsProblem->reason.find("Permission denied"), std::string::npos);
  EXPECT_EQ((*state)->files, &files);
  // A change made in this run stays in memory too.
  saveSettingsOf(**state);
  EXPECT_EQ(readFile(app_ / "settings.json"), "{\"deviceId\": \"abc\", ");
}

TEST_F(StartupTest, AnUnreadableSyncStateIsKeptAsideAndStartsEmpty) {
  std::filesystem::create_directories(app_);
  const std::string damaged = R"({"deleted":["0a1b2c3d-1"],"ruleChanges":[{"id":)";
  writeFile(app_ / "sync.json", damaged);
  auto state = loadApplicationState(systemFiles());
  ASSERT_TRUE(state);
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(app_)) {
    if (entry.path().filename().string().starts_with("sync.json.bad-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFile(aside[0]), damaged);
  MutexLock lock((*state)->mutex);
  EXPECT_TRUE((*state)->ledger.record().deleted.empty());

  // A missing one is simply empty, and nothing is set aside.
  std::filesystem::remove(aside[0]);
  std::filesystem::remove(app_ / "sync.json");
  ASSERT_TRUE(loadApplicationState(systemFiles()));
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
    ASSERT_TRUE(saveSettings(systemFiles(), app_, settings));
    auto state = loadApplicationState(systemFiles());
    ASSERT_TRUE(state);
    MutexLock lock((*state)->mutex);
    std::optional<int64_t> expected = c.kept ? std::optional<int64_t>(c.until) : std::nullopt;
    EXPECT_EQ((*state)->settings.pausedUntilMs, expected) << c.what;
    EXPECT_EQ(loadSettings(systemFiles(), app_)->pausedUntilMs, expected) << c.what;
    EXPECT_TRUE((*state)->settings.recording) << c.what;
  }
}

TEST_F(StartupTest, FinishesTheSegmentACrashLeftInProgress) {
  testing::ScopedTimeZone zone("UTC");
  const int64_t start = systemNowMs() - 600000;
  Segment segment{"0a1b2c3d-" + std::to_string(start), start, start + 95000, "writer", {}, {}, {}, "Draft"};
  std::filesystem::create_directories(app_ / "days");
  ASSERT_TRUE(saveCheckpoint(systemFiles(), app_, segment));
  ASSERT_TRUE(loadApplicationState(systemFiles()));
  EXPECT_EQ(readDayFile(systemFiles(), app_, dayFileName(start)), std::vector<Segment>{segment});
  EXPECT_FALSE(std::filesystem::exists(checkpointPath(app_)));
}

// A connected program quits with a segment of 40 s in progress whose only checkpoint is the one
// written as it began; the account received the segment while it was in progress.
TEST_F(StartupTest, AQuitThenAStartKeepTheStoredSegmentOnTheAccount) {
  testing::ScopedTimeZone zone("UTC");
  const int64_t start = systemNowMs() - 600000;
  Segment segment{"0a1b2c3d-" + std::to_string(start), start, start, "writer", {}, {}, {}, "Draft"};
  {
    auto state = loadApplicationState(systemFiles());
    ASSERT_TRUE(state);
    SharedState& shared = **state;
    {
      MutexLock lock(shared.mutex);
      shared.account = Account{.email = "ann@example.com"};
      shared.current = segment;
      std::optional<CheckpointMark> mark;
      ASSERT_TRUE(keepCheckpoint(systemFiles(), shared.dataDir, shared.current, mark, start)
                      .value_or(failure("none due")));
      shared.current->endMs = start + 20000;
      SyncState sent;  // a cycle uploaded it in progress
      sent.sent[segment.id] = start + 20000;
      shared.ledger = UploadLedger(sent);
      saveSync(shared);
      shared.current->endMs = start + 40000;
    }
    quitStoringCurrent(shared, TrayActions{});
    EXPECT_FALSE(std::filesystem::exists(checkpointPath(app_))) << "the checkpoint goes with its segment";
  }
  Segment early = segment;
  // A program that left the early checkpoint behind all the same: the next start keeps both.
  ASSERT_TRUE(saveCheckpoint(systemFiles(), app_, early));
  auto state = loadApplicationState(systemFiles());
  ASSERT_TRUE(state);
  EXPECT_EQ(readDayFile(systemFiles(), app_, dayFileName(start)).size(), 1u);
  EXPECT_EQ(loadSyncState(systemFiles(), app_ / "sync.json").deleted, std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(checkpointPath(app_)));
}

TEST_F(StartupTest, NoDataFolderMeansNoStart) {
  testing::ScopedNoUserFolders none;
  if (!none.possible()) GTEST_SKIP() << "the system knows the data folder without the environment";
  EXPECT_FALSE(loadApplicationState(systemFiles()));
}

}  // namespace
}  // namespace lumora
