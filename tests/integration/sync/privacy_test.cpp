// A realistic day synced through the worker: no name of what the user did leaves the computer in
// clear text, except to the site's recognition when the account asks for it.

#include <gtest/gtest.h>

#include <regex>

#include "account/backend_client.h"
#include "app/app_hooks.h"
#include "app/commands.h"
#include "platform/text.h"
#include "state/account_record.h"
#include "store/day_files.h"
#include "support/sync_scene.h"
#include "support/temp_dir.h"
#include "sync/sync_worker.h"
#include "util/text.h"

namespace lumora::testing {
namespace {

TEST(Privacy, NamesLeaveOnlySealedExceptForRecognition) {
  ScopedTimeZone zone("UTC");
  TempDir dir;
  SyncScene scene;
  const int64_t start = 1767200000000;
  int64_t now = start + 40 * kMinuteMs;

  const std::string coding = scene.addGoal("Coding");
  const std::string learning = scene.addGoal("Learning");
  const std::string writing = scene.addGoal("Writing");
  scene.addRule(RuleKind::kSite, "docs.python.org", coding);
  scene.addRule(RuleKind::kChannel, "real engineering", learning);
  scene.addOtherDeviceActivity("ffff0000-1", "libreoffice", std::nullopt, start + 12 * kMinuteMs,
                               start + 13 * kMinuteMs);
  scene.server.insertRow(scene.user.id, "devices", {{"id", scene.deviceId}});

  std::filesystem::create_directories(dir.path() / "days");
  const std::vector<Segment> day = {
      scene.segment(start, start + 10 * kMinuteMs, "chromium", "docs.python.org",
                    "asyncio — Asynchronous I/O", std::nullopt,
                    "asyncio — Asynchronous I/O — Python 3.12 documentation - Chromium"),
      scene.segment(start + 10 * kMinuteMs, start + 20 * kMinuteMs, "chromium", "youtube.com",
                    "How Fusion Reactors Work", "Real Engineering",
                    "How Fusion Reactors Work - YouTube - Chromium"),
      scene.segment(start + 20 * kMinuteMs, start + 30 * kMinuteMs, "gnome-text-editor", std::nullopt,
                    "quarterly-report.md", std::nullopt, "quarterly-report.md - Text Editor"),
      scene.segment(start + 30 * kMinuteMs, start + 34 * kMinuteMs, "vlc", std::nullopt, "holiday_in_lisbon",
                    std::nullopt, "holiday_in_lisbon.mkv - VLC media player")};
  for (const Segment& segment : day) ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), segment));

  SharedState shared;
  SyncWorkerHooks hooks = defaultSyncWorkerHooks(sendHttp);
  hooks.now = [&] { return now; };
  hooks.pause = [](int64_t) {};
  SyncWorkerState state;
  {
    MutexLock lock(shared.mutex);
    shared.dataDir = dir.path();
    shared.syncPath = dir.path() / "sync.json";
    shared.accountPath = dir.path() / "account.bin";
    shared.settings.deviceId = scene.deviceId;
    shared.settings.recording = true;
    shared.account = scene.account;
    shared.current = scene.segment(start + 35 * kMinuteMs, now, "kate", std::nullopt, "novel-draft.txt",
                                   std::nullopt, "novel-draft.txt - Kate");
  }
  AppHooks appHooks;
  appHooks.now = [&] { return now; };
  ASSERT_TRUE(dispatchCommand(shared, appHooks, "set_rule",
                              {{"kind", "app"}, {"pattern", "gnome-text-editor"}, {"goal", writing}}));

  runSyncPass(shared, state, hooks);
  scene.server.setAccountSettings(scene.user.id, {{"recognize", true}});
  now += kMinuteMs;
  {
    MutexLock lock(shared.mutex);
    EXPECT_FALSE(shared.syncError) << *shared.syncError;
    EXPECT_NE(shared.seenAtMs, 0);
    shared.current->endMs = now;
  }
  runSyncPass(shared, state, hooks);
  {
    MutexLock lock(shared.mutex);
    EXPECT_FALSE(shared.syncError) << *shared.syncError;
  }
  EXPECT_EQ(scene.rows("activity").size(), 6u);
  EXPECT_FALSE(scene.rows("sessions").empty());
  EXPECT_FALSE(scene.rows("devices")[0]["name"].is_null());

  std::vector<std::string> secrets = {"chromium",          "docs.python.org",
                                      "asyncio",           "Asynchronous",
                                      "youtube.com",       "Fusion Reactors",
                                      "Real Engineering",  "gnome-text-editor",
                                      "quarterly-report",  "vlc",
                                      "holiday_in_lisbon", "kate",
                                      "novel-draft",       "Python 3.12"};
  const std::string computer = deviceName();
  if (computer.size() >= 4) secrets.push_back(computer);

  int recognitions = 0;
  const Json log = scene.server.requestLog();
  ASSERT_GT(log.size(), 20u);
  for (const Json& entry : log) {
    const std::string path = entry["path"].get<std::string>();
    // Sealed names are random base64 (with its '+', '/' and '='), which may spell a short name by
    // chance: they are left out of the search, which looks for names in clear text.
    static const std::regex kSealed("enc1:[A-Za-z0-9+/=.]+");
    const std::string text = toLowerUnicode(std::regex_replace(
        entry["query"].get<std::string>() + "\n" + entry["body"].get<std::string>(), kSealed, "enc1:"));
    if (path == "/api/recognize") {
      ++recognitions;
      EXPECT_NE(text.find("novel-draft"), std::string::npos);
      if (computer.size() >= 4) {
        EXPECT_EQ(text.find(toLowerUnicode(computer)), std::string::npos);
      }
      continue;
    }
    for (const std::string& secret : secrets) {
      EXPECT_EQ(text.find(toLowerUnicode(secret)), std::string::npos)
          << '"' << secret << "\" in " << entry["method"].get<std::string>() << ' ' << path;
    }
  }
  EXPECT_EQ(recognitions, 1);
}

}  // namespace
}  // namespace lumora::testing
