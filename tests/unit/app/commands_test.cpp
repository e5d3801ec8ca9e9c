#include "app/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "store/data_files.h"
#include "store/day_files.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "unit/app/command_fixture.h"

namespace lumora {
namespace {

using testing::localMs;
using testing::readFile;
using testing::ScopedTimeZone;
using testing::TempDir;

class CommandsTest : public testing::CommandFixture {
 protected:
  CommandsTest() {
    hooks_.refreshTray = [this](SharedState&) { ++trayRefreshes_; };
    hooks_.isAutostart = [this] { return autostart_; };
    hooks_.setAutostart = [this](bool on) { autostart_ = on; };
  }

  Settings settingsOnDisk() { return loadSettings(systemFiles(), dir_.path()).value_or(Settings{}); }
  SyncState syncOnDisk() { return loadSyncState(systemFiles(), dir_.path() / "sync.json"); }
  std::vector<std::string> todayIds(const Json& view) {
    std::vector<std::string> ids;
    for (const Json& s : view["today"]) ids.push_back(s["id"]);
    return ids;
  }

  int trayRefreshes_ = 0;
  bool autostart_ = false;
};

TEST_F(CommandsTest, ViewHasEveryMemberInOrder) {
  Json view = run("get_state");
  std::vector<std::string> names;
  for (const auto& [name, value] : view.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "recording", "recognize", "pausedUntilMs", "deviceId", "excluded", "today",
                       "currentId", "nowMs", "account", "autostart", "goals", "rules", "syncedAtMs",
                       "syncError", "appNames", "storageProblem", "settingsProblem", "browserRestart"}));
  EXPECT_EQ(dumpCompact(view["account"]), R"({"state":"none"})");
  EXPECT_TRUE(view["browserRestart"].is_null());
  {
    MutexLock lock(shared_.mutex);
    shared_.browserToRestart = "chromium";
  }
  EXPECT_EQ(run("get_state")["browserRestart"], "chromium");
  EXPECT_TRUE(view["pausedUntilMs"].is_null());
  EXPECT_TRUE(view["currentId"].is_null());
  EXPECT_TRUE(view["storageProblem"].is_null());
  EXPECT_TRUE(view["settingsProblem"].is_null());
  EXPECT_EQ(view["nowMs"], now_);
}

// The whole reply, byte for byte, for a day with a bit of everything: stored segments (one from
// yesterday evening reaching into today), one waiting for its write, the live one, excluded
// applications with the desktop's names, an account with goals and rules, a pause, and each of
// the problems. The matched poll of the same day carries only the live segment in "today".
TEST_F(CommandsTest, TheFullViewAndTheMatchedPollAreWrittenExactlyAsBefore) {
  hooks_.appDisplayName = [](std::string_view app) -> std::optional<std::string> {
    if (app == "code") return "Visual Studio Code";
    if (app == "soffice.bin") return "LibreOffice";
    return std::nullopt;
  };
  autostart_ = true;
  stored(localMs(2025, 3, 1, 3, 50), localMs(2025, 3, 1, 4, 20), "firefox", "github.com", "Pull request");
  stored(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 10), "code");
  stored(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 9, 30), "gimp");
  setCurrent(localMs(2025, 3, 1, 11), localMs(2025, 3, 1, 11, 30), "telegram-desktop");
  {
    MutexLock lock(shared_.mutex);
    shared_.unsaved.push_back(Segment{"1a2b3c4d-" + std::to_string(localMs(2025, 3, 1, 10, 30)),
                                      localMs(2025, 3, 1, 10, 30),
                                      localMs(2025, 3, 1, 10, 45),
                                      "soffice.bin",
                                      {},
                                      {},
                                      {},
                                      "t"});
    shared_.settings.recording = true;
    shared_.settings.pausedUntilMs = now_ + 60000;
    shared_.settings.excluded = {"soffice.bin", "steam"};
    shared_.account = Account{.email = "ann@example.com"};
    shared_.goals = {Goal{"g1", "Deep work", "#22c55e", {}}};
    shared_.rules = {Rule{"r1", RuleKind::kApp, "code", "g1"}, Rule{"r2", RuleKind::kSite, "github.com", {}}};
    shared_.syncedAtMs = now_ - 5000;
    shared_.syncError = "sync: 503";
    noteWrite(shared_, kDaysWrites, failure("disk full"));
    shared_.settingsProblem = SettingsProblem{false, "line 3"};
    shared_.browserToRestart = "chromium";
  }
  const std::string full = dumpCompact(run("get_state"));
  EXPECT_EQ(
      full,
      R"({"recording":true,"recognize":false,"pausedUntilMs":1740826860000,"deviceId":"1a2b3c4d","excluded":["soffice.bin","steam"],"today":[{"id":"1a2b3c4d-1740823200000","startMs":1740823200000,"endMs":1740825000000,"app":"telegram-desktop","title":"t"},{"id":"1a2b3c4d-1740821400000","startMs":1740821400000,"endMs":1740822300000,"app":"soffice.bin","title":"t"},{"id":"1a2b3c4d-1740816000000","startMs":1740816000000,"endMs":1740819600000,"app":"code","title":"t"},{"id":"1a2b3c4d-1740797400000","startMs":1740798000000,"endMs":1740799200000,"app":"firefox","site":"github.com","page":"Pull request","title":"t"}],"currentId":"1a2b3c4d-1740823200000","nowMs":1740826800000,"account":{"state":"connected","email":"ann@example.com"},"autostart":true,"goals":[{"id":"g1","name":"Deep work","color":"#22c55e"}],"rules":[{"kind":"app","pattern":"code","goalId":"g1"},{"kind":"site","pattern":"github.com","goalId":null}],"syncedAtMs":null,"syncError":"sync: 503","appNames":{"soffice.bin":"LibreOffice","code":"Visual Studio Code"},"storageProblem":"disk full","settingsProblem":{"kind":"damaged","reason":"line 3"},"browserRestart":"chromium"})");
  Json first = run("poll_state", {{"tag", ""}});
  now_ += 2000;
  setCurrent(localMs(2025, 3, 1, 11), now_, "telegram-desktop");
  Json again = run("poll_state", {{"tag", first["storedTag"]}});
  ASSERT_EQ(again["storedSame"], true);
  again["storedTag"] = "T";
  EXPECT_EQ(
      dumpCompact(again),
      R"({"recording":true,"recognize":false,"pausedUntilMs":1740826860000,"deviceId":"1a2b3c4d","excluded":["soffice.bin","steam"],"today":[{"id":"1a2b3c4d-1740823200000","startMs":1740823200000,"endMs":1740826802000,"app":"telegram-desktop","title":"t"}],"currentId":"1a2b3c4d-1740823200000","nowMs":1740826802000,"account":{"state":"connected","email":"ann@example.com"},"autostart":true,"goals":[{"id":"g1","name":"Deep work","color":"#22c55e"}],"rules":[{"kind":"app","pattern":"code","goalId":"g1"},{"kind":"site","pattern":"github.com","goalId":null}],"syncedAtMs":null,"syncError":"sync: 503","appNames":{"code":"Visual Studio Code","soffice.bin":"LibreOffice"},"storageProblem":"disk full","settingsProblem":{"kind":"damaged","reason":"line 3"},"browserRestart":"chromium","storedTag":"T","storedSame":true})");
}

TEST_F(CommandsTest, TodayIsClippedSortedLatestFirstAndIncludesTheLiveSegment) {
  // Began yesterday before the day start hour (4:00), ended after it.
  Segment overnight = stored(localMs(2025, 3, 1, 3, 50), localMs(2025, 3, 1, 4, 20));
  Segment morning = stored(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 10));
  Segment yesterday = stored(localMs(2025, 2, 28, 20), localMs(2025, 2, 28, 21));
  setCurrent(localMs(2025, 3, 1, 11), localMs(2025, 3, 1, 11, 30));
  Json view = run("get_state");
  EXPECT_EQ(todayIds(view), (std::vector<std::string>{"1a2b3c4d-" + std::to_string(localMs(2025, 3, 1, 11)),
                                                      morning.id, overnight.id}));
  EXPECT_EQ(view["today"][2]["startMs"], localMs(2025, 3, 1, 4));
  EXPECT_EQ(view["today"][2]["endMs"], overnight.endMs);
  EXPECT_EQ(view["currentId"], view["today"][0]["id"]);
  (void)yesterday;
}

TEST_F(CommandsTest, AppNamesGiveTheDesktopsNamesOfTodaysAndExcludedApplicationsWhereTheyDiffer) {
  EXPECT_EQ(run("get_state")["appNames"], Json::object());  // no lookup, no names

  const std::map<std::string, std::string, std::less<>> desktop = {
      {"code", "Visual Studio Code"},
      {"telegram-desktop", "Telegram Desktop"},
      {"soffice.bin", "LibreOffice"},
      {"firefox", "firefox"},  // the same name says nothing new
      {"gimp", "GNU Image Manipulation Program"},
      {"blank", ""}};
  std::vector<std::string> asked;
  hooks_.appDisplayName = [&](std::string_view app) -> std::optional<std::string> {
    asked.emplace_back(app);
    auto found = desktop.find(app);
    return found == desktop.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  stored(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 10), "code");
  stored(localMs(2025, 3, 1, 10), localMs(2025, 3, 1, 10, 30), "code");
  stored(localMs(2025, 3, 1, 10, 30), localMs(2025, 3, 1, 10, 40), "firefox");
  stored(localMs(2025, 3, 1, 10, 40), localMs(2025, 3, 1, 10, 50), "unknown-tool");
  stored(localMs(2025, 3, 1, 10, 50), localMs(2025, 3, 1, 10, 55), "blank");
  stored(localMs(2025, 2, 28, 20), localMs(2025, 2, 28, 21), "gimp");  // yesterday's: not shown today
  setCurrent(localMs(2025, 3, 1, 11), localMs(2025, 3, 1, 11, 30), "telegram-desktop");
  {
    MutexLock lock(shared_.mutex);
    shared_.settings.excluded = {"soffice.bin", "code"};
  }
  Json view = run("get_state");
  EXPECT_EQ(view["appNames"], (Json{{"telegram-desktop", "Telegram Desktop"},
                                    {"code", "Visual Studio Code"},
                                    {"soffice.bin", "LibreOffice"}}));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"blank", "code", "firefox", "soffice.bin", "telegram-desktop",
                                             "unknown-tool"}));  // each once
  // The segments and the excluded list go on naming the executables.
  EXPECT_EQ(view["today"][0]["app"], "telegram-desktop");
  EXPECT_EQ(view["excluded"], Json::array({"soffice.bin", "code"}));
}

TEST_F(CommandsTest, TheLiveSegmentIsClippedToTheWindowOrLeftOut) {
  struct Case {
    const char* what;
    int64_t startMs;
    int64_t endMs;
    std::optional<std::pair<int64_t, int64_t>> listed;
  };
  const int64_t dayStart = localMs(2025, 3, 1, 4);
  const Case cases[] = {
      {"last night", localMs(2025, 2, 28, 20), localMs(2025, 2, 28, 21), std::nullopt},
      {"up to the day start", localMs(2025, 3, 1, 3), dayStart, std::nullopt},
      {"across the day start",
       localMs(2025, 3, 1, 3),
       localMs(2025, 3, 1, 5),
       {{dayStart, localMs(2025, 3, 1, 5)}}},
      {"just begun at the day start", dayStart, dayStart, {{dayStart, dayStart}}},
      {"this morning",
       localMs(2025, 3, 1, 9),
       localMs(2025, 3, 1, 10),
       {{localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 10)}}},
  };
  for (const Case& c : cases) {
    setCurrent(c.startMs, c.endMs);
    Json view = run("get_state");
    EXPECT_EQ(view["currentId"], "1a2b3c4d-" + std::to_string(c.startMs)) << c.what;
    ASSERT_EQ(view["today"].size(), c.listed ? 1u : 0u) << c.what;
    if (!c.listed) continue;
    EXPECT_EQ(view["today"][0]["startMs"], c.listed->first) << c.what;
    EXPECT_EQ(view["today"][0]["endMs"], c.listed->second) << c.what;
  }
}

TEST_F(CommandsTest, AHandEditedDayStartHourOutsideTheDayCountsAsFourAndIsKept) {
  Segment overnight = stored(localMs(2025, 3, 1, 3, 50), localMs(2025, 3, 1, 4, 20));
  Segment yesterday = stored(localMs(2025, 2, 28, 20), localMs(2025, 2, 28, 21));
  for (uint32_t hour : {24u, 4294967295u}) {
    {
      MutexLock lock(shared_.mutex);
      shared_.settings.dayStartHour = hour;
    }
    Json view = run("set_recording", {{"on", true}});
    EXPECT_EQ(todayIds(view), std::vector<std::string>{overnight.id}) << hour;
    EXPECT_EQ(view["today"][0]["startMs"], localMs(2025, 3, 1, 4)) << hour;
    EXPECT_EQ(settingsOnDisk().dayStartHour, hour);
  }
  (void)yesterday;
}

TEST_F(CommandsTest, AccountViewPrecedence) {
  {
    MutexLock lock(shared_.mutex);
    shared_.linkError = "expired";
  }
  EXPECT_EQ(dumpCompact(run("get_state")["account"]), R"({"state":"failed","reason":"expired"})");
  {
    MutexLock lock(shared_.mutex);
    shared_.link = PendingLink{"c", "s", "0042", 1};
  }
  // The link's end, ten minutes after it was made, so that the window can count down to it.
  EXPECT_EQ(dumpCompact(run("get_state")["account"]),
            R"({"state":"pending","digits":"0042","expiresAtMs":600001})");
  {
    MutexLock lock(shared_.mutex);
    shared_.account = Account{};
    shared_.account->email = "a@b.c";
  }
  EXPECT_EQ(dumpCompact(run("get_state")["account"]), R"({"state":"connected","email":"a@b.c"})");
  {
    MutexLock lock(shared_.mutex);
    shared_.keyringProblem = "locked";
  }
  EXPECT_EQ(dumpCompact(run("get_state")["account"]),
            R"({"state":"connected","email":"a@b.c","keyring":"unavailable"})");
  EXPECT_FALSE(run("disconnect")["account"].contains("keyring"))
      << "the problem was about the account just removed";
}

TEST_F(CommandsTest, SyncedAtIsHiddenWhileThereIsAnError) {
  {
    MutexLock lock(shared_.mutex);
    shared_.syncedAtMs = 5;
  }
  EXPECT_EQ(run("get_state")["syncedAtMs"], 5);
  {
    MutexLock lock(shared_.mutex);
    shared_.syncError = "network";
  }
  Json view = run("get_state");
  EXPECT_TRUE(view["syncedAtMs"].is_null());
  EXPECT_EQ(view["syncError"], "network");
}

TEST_F(CommandsTest, PauseHourStoresTheSegmentAndExpiresByItself) {
  run("set_recording", {{"on", true}});
  setCurrent(now_ - 45000, now_);
  Json view = run("pause_hour");
  EXPECT_EQ(view["pausedUntilMs"], now_ + 3600000);
  EXPECT_TRUE(view["currentId"].is_null());
  EXPECT_EQ(readDayFile(systemFiles(), dir_.path(), "2025-03-01").size(), 1u);
  EXPECT_EQ(settingsOnDisk().pausedUntilMs, now_ + 3600000);
  EXPECT_EQ(trayRefreshes_, 2);

  now_ += 3600000;
  EXPECT_TRUE(run("get_state")["pausedUntilMs"].is_null());
  {
    MutexLock lock(shared_.mutex);
    EXPECT_TRUE(isActive(shared_.settings, now_));
  }
}

TEST_F(CommandsTest, RecordingOnClearsThePauseAndOffStoresTheSegment) {
  run("pause_hour");
  Json view = run("set_recording", {{"on", true}});
  EXPECT_TRUE(view["pausedUntilMs"].is_null());
  EXPECT_TRUE(view["recording"]);
  setCurrent(now_ - 29999, now_);  // too short to keep
  run("set_recording", {{"on", false}});
  EXPECT_TRUE(readDayFile(systemFiles(), dir_.path(), "2025-03-01").empty());
  EXPECT_FALSE(settingsOnDisk().recording);
}

TEST_F(CommandsTest, ResumeAndRecognize) {
  run("set_recording", {{"on", true}});
  run("pause_hour");
  EXPECT_TRUE(run("resume")["pausedUntilMs"].is_null());
  setCurrent(now_ - 40000, now_);
  Json view = run("set_recognize", {{"on", true}});  // still active: the segment goes on
  EXPECT_TRUE(view["recognize"]);
  EXPECT_FALSE(view["currentId"].is_null());
  EXPECT_TRUE(settingsOnDisk().recognize);
}

TEST_F(CommandsTest, DeleteSegmentInProgressStoredAndUnknown) {
  Segment kept = stored(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 10));
  Segment gone = stored(localMs(2025, 3, 1, 10), localMs(2025, 3, 1, 11));
  setCurrent(now_ - 60000, now_);
  std::string liveId = "1a2b3c4d-" + std::to_string(now_ - 60000);

  Json view = run("delete_segment", {{"id", liveId}});
  EXPECT_TRUE(view["currentId"].is_null());
  EXPECT_EQ(todayIds(view), (std::vector<std::string>{gone.id, kept.id}));
  EXPECT_EQ(readDayFile(systemFiles(), dir_.path(), "2025-03-01").size(), 2u);  // the live one was not saved

  view = run("delete_segment", {{"id", gone.id}});
  EXPECT_EQ(todayIds(view), std::vector<std::string>{kept.id});
  run("delete_segment", {{"id", "nowhere"}});
  run("delete_segment", {{"id", "nowhere"}});
  EXPECT_EQ(syncOnDisk().deleted, (std::vector<std::string>{liveId, gone.id, "nowhere"}));
}

TEST_F(CommandsTest, SetExcludedIgnoresAsciiCase) {
  {
    MutexLock lock(shared_.mutex);
    shared_.settings.excluded = {"steam.exe", "other.exe"};
  }
  Segment steam = stored(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 10), "STEAM.exe");
  Segment code = stored(localMs(2025, 3, 1, 10), localMs(2025, 3, 1, 11), "code");
  setCurrent(now_ - 60000, now_, "Steam.EXE");

  Json view = run("set_excluded", {{"app", "Steam.exe"}, {"excluded", true}});
  EXPECT_EQ(view["excluded"], Json::array({"other.exe", "Steam.exe"}));
  EXPECT_EQ(todayIds(view), std::vector<std::string>{code.id});
  EXPECT_EQ(syncOnDisk().deleted, std::vector<std::string>{steam.id});
  EXPECT_EQ(trayRefreshes_, 0);

  view = run("set_excluded", {{"app", "STEAM.EXE"}, {"excluded", false}});
  EXPECT_EQ(view["excluded"], Json::array({"other.exe"}));
  EXPECT_EQ(settingsOnDisk().excluded, std::vector<std::string>{"other.exe"});
}

TEST_F(CommandsTest, SetExcludedDeletesTheUploadedRowOfTheSegmentInProgress) {
  struct Case {
    const char* what;
    bool connected;
    int64_t cycleSnapshotMs;
    bool inSent;
    bool queued;
  };
  const int64_t start = now_ - 60000;
  const Case cases[] = {
      {"a cycle took it in progress", true, start + 2000, false, true},
      {"its upload is remembered", true, start - 60000, true, true},
      {"no cycle since it began", true, start - 1000, false, false},
      {"no account", false, start + 2000, false, false},
  };
  for (const Case& c : cases) {
    setCurrent(start, now_, "Steam.exe");
    const std::string id = "1a2b3c4d-" + std::to_string(start);
    {
      MutexLock lock(shared_.mutex);
      shared_.settings.excluded.clear();
      SyncState record;
      if (c.inSent) record.sent[id] = start + 30000;
      shared_.ledger = UploadLedger(record);
      shared_.account = c.connected ? std::optional<Account>(Account{}) : std::nullopt;
      (void)shared_.ledger.startCycle(c.cycleSnapshotMs);
      saveSync(shared_);
    }
    Json view = run("set_excluded", {{"app", "steam.exe"}, {"excluded", true}});
    EXPECT_TRUE(view["currentId"].is_null()) << c.what;
    EXPECT_TRUE(readDayFile(systemFiles(), dir_.path(), "2025-03-01").empty()) << c.what;
    EXPECT_EQ(syncOnDisk().deleted == std::vector<std::string>{id}, c.queued) << c.what;
  }
}

TEST_F(CommandsTest, SetRuleEditsRulesAndQueuesChanges) {
  Segment today = stored(localMs(2025, 3, 1, 9), localMs(2025, 3, 1, 10));
  {
    MutexLock lock(shared_.mutex);
    SyncState record;
    record.sent = {{today.id, today.endMs}, {"old-1", 1}};
    shared_.ledger = UploadLedger(record);
    shared_.syncedAtMs = 99;
  }
  Json view = run("set_rule", {{"kind", "site"}, {"pattern", "GitHub.com"}, {"goal", "g1"}});
  ASSERT_EQ(view["rules"].size(), 1u);
  EXPECT_EQ(dumpCompact(view["rules"][0]), R"({"kind":"site","pattern":"GitHub.com","goalId":"g1"})");
  SyncState sync = syncOnDisk();
  ASSERT_EQ(sync.ruleChanges.size(), 1u);
  std::string id = sync.ruleChanges[0].id;
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(sync.sent, (std::map<std::string, int64_t>{{"old-1", 1}}));  // today's go up again

  // The same pattern in other letter case replaces the rule under the same id; "other" keeps it
  // without a goal.
  view = run("set_rule", {{"kind", "site"}, {"pattern", "github.COM"}, {"goal", "other"}});
  ASSERT_EQ(view["rules"].size(), 1u);
  EXPECT_TRUE(view["rules"][0]["goalId"].is_null());
  // An empty goal removes it.
  view = run("set_rule", {{"kind", "site"}, {"pattern", "GITHUB.com"}, {"goal", ""}});
  EXPECT_TRUE(view["rules"].empty());
  // Removing a rule that never existed still queues a removal with a new id.
  run("set_rule", {{"kind", "app"}, {"pattern", "never"}, {"goal", ""}});
  // Unknown kinds, including other letter case, change nothing.
  run("set_rule", {{"kind", "Site"}, {"pattern", "x"}, {"goal", "g1"}});
  run("set_rule", {{"kind", "domain"}, {"pattern", "x"}, {"goal", "g1"}});

  sync = syncOnDisk();
  ASSERT_EQ(sync.ruleChanges.size(), 4u);
  EXPECT_EQ(sync.ruleChanges[1], (RuleChange{id, "site", "github.COM", std::nullopt, false}));
  EXPECT_EQ(sync.ruleChanges[2], (RuleChange{id, "site", "GITHUB.com", std::nullopt, true}));
  EXPECT_NE(sync.ruleChanges[3].id, id);
  EXPECT_TRUE(sync.ruleChanges[3].removed);
  MutexLock lock(shared_.mutex);
  EXPECT_EQ(shared_.syncedAtMs, 0);
}

TEST_F(CommandsTest, DisconnectForgetsTheAccountAndTellsTheBackend) {
  std::optional<std::string> revokedFor;
  hooks_.revokeDevice = [&](const Account& account, const std::string& deviceId) {
    EXPECT_EQ(account.email, "a@b.c");
    revokedFor = deviceId;
  };
  testing::writeFile(dir_.path() / "account.bin", "sealed");
  {
    MutexLock lock(shared_.mutex);
    shared_.account = Account{};
    shared_.account->email = "a@b.c";
    shared_.rules.push_back(Rule{"r", RuleKind::kApp, "code", "g"});
    shared_.goals.push_back(Goal{"g", "Work", "#fff", {}});
    shared_.ledger.segmentDeleted("x");
    shared_.linkError = "revoked";
    saveSync(shared_);
  }
  Json view = run("disconnect");
  EXPECT_EQ(revokedFor, "1a2b3c4d");
  EXPECT_EQ(dumpCompact(view["account"]), R"({"state":"failed","reason":"revoked"})");
  EXPECT_TRUE(view["rules"].empty());
  EXPECT_TRUE(view["goals"].empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "account.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "sync.json"));
  revokedFor.reset();
  run("disconnect");  // nothing to revoke the second time
  EXPECT_FALSE(revokedFor);
}

// The page's Disconnect waits for the backend, which may not answer for many seconds: the call
// returns at once, the state stays readable meanwhile, and the reply comes once the backend is
// done, after the long calls queued before it.
TEST_F(CommandsTest, LongCallsAreAnsweredLaterFromTheWorkerWhileOthersAnswerAtOnce) {
  std::mutex gate;
  std::condition_variable opened;
  bool backendAsked = false;
  bool backendAnswers = false;
  hooks_.revokeDevice = [&](const Account&, const std::string&) {
    std::unique_lock<std::mutex> lock(gate);
    backendAsked = true;
    opened.wait(lock, [&] { return backendAnswers; });
  };
  {
    MutexLock lock(shared_.mutex);
    shared_.account = Account{};
    shared_.account->email = "a@b.c";
  }
  auto answer = [&] {
    {
      std::lock_guard<std::mutex> lock(gate);
      backendAnswers = true;
    }
    opened.notify_all();
  };
  CallWorker worker;
  // Whatever fails first, the worker is let go before it is joined.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } answerAtEnd{answer};
  std::mutex repliesMutex;
  std::vector<std::string> replies;  // command names in the order their replies came
  std::vector<Json> views;
  auto call = [&](std::string_view name, Json args = Json::object()) {
    invokeCommand(shared_, hooks_, worker, name, args, [&, name = std::string(name)](Result<Json> reply) {
      std::lock_guard<std::mutex> lock(repliesMutex);
      replies.push_back(name);
      views.push_back(reply ? *reply : Json(reply.error()));
    });
  };
  auto repliesSoFar = [&] {
    std::lock_guard<std::mutex> lock(repliesMutex);
    return replies;
  };

  call("disconnect");
  call("export_segments", {{"from", "2025-03-01"}, {"to", "2025-03-01"}, {"format", "csv"}});
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard<std::mutex> lock(gate);
    return backendAsked;
  }));
  call("get_state");
  call("set_recording", {{"on", "yes"}});
  EXPECT_EQ(repliesSoFar(), (std::vector<std::string>{"get_state", "set_recording"}));
  {
    std::lock_guard<std::mutex> lock(repliesMutex);
    EXPECT_EQ(views[0]["account"]["state"], "none") << "the account went before the backend was told";
    EXPECT_EQ(views[1], R"(invalid args: "on" must be a boolean)");
  }
  answer();
  ASSERT_TRUE(testing::eventually([&] { return repliesSoFar().size() == 4; }));
  std::lock_guard<std::mutex> lock(repliesMutex);
  EXPECT_EQ(replies,
            (std::vector<std::string>{"get_state", "set_recording", "disconnect", "export_segments"}));
  EXPECT_EQ(views[2]["account"]["state"], "none");
  EXPECT_EQ(views[3], Json({{"saved", false}})) << "no dialog: nothing chosen";
}

TEST(CommandThreadTest, OnlyCallsThatWaitForTheNetworkTheDiskOrTheUserRunOnTheWorker) {
  for (std::string_view name : {"connect", "reopen_connect", "disconnect", "export_segments"})
    EXPECT_EQ(commandThread(name), CommandThread::kWorker) << name;
  for (std::string_view name : {"get_state", "poll_state", "set_recording", "cancel_connect", "get_day",
                                "set_autostart", "open_site", "no_such_command"})
    EXPECT_EQ(commandThread(name), CommandThread::kMain) << name;
}

TEST_F(CommandsTest, ConnectCancelAutostartAndOpenSite) {
  hooks_.startConnect = [](SharedState& shared) NO_THREAD_SAFETY_ANALYSIS {
    shared.link = PendingLink{"c", "s", "1234", 0};
    shared.linkError.reset();
  };
  int opened = 0;
  hooks_.openSite = [&] { ++opened; };
  int reopened = 0;
  hooks_.reopenConnect = [&](const SharedState&) { ++reopened; };
  run("reopen_connect");  // no link: nothing to open again
  EXPECT_EQ(reopened, 0);
  EXPECT_EQ(run("connect")["account"]["digits"], "1234");
  EXPECT_EQ(run("reopen_connect")["account"]["state"], "pending");
  EXPECT_EQ(reopened, 1);
  EXPECT_EQ(run("cancel_connect")["account"]["state"], "none");
  EXPECT_TRUE(run("set_autostart", {{"on", true}})["autostart"]);
  EXPECT_FALSE(run("set_autostart", {{"on", false}})["autostart"]);
  EXPECT_TRUE(run("open_site").is_null());
  EXPECT_EQ(opened, 1);
}

TEST_F(CommandsTest, BadCallsAreRejectedWithoutAnyChange) {
  struct Case {
    const char* name;
    Json args;
  };
  const Case cases[] = {
      {"set_recording", Json::object()},
      {"set_recording", {{"on", "true"}}},
      {"set_recognize", {{"on", 1}}},
      {"delete_segment", {{"id", 5}}},
      {"set_excluded", {{"app", "x"}}},
      {"set_excluded", {{"app", "x"}, {"excluded", nullptr}}},
      {"set_rule", {{"kind", "app"}, {"pattern", "x"}}},
      {"set_autostart", Json::object()},
      {"no_such_command", Json::object()},
      {"get_state", Json::array()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(dispatchCommand(shared_, hooks_, c.name, c.args)) << c.name << " " << c.args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "sync.json"));
  EXPECT_FALSE(autostart_);
}

}  // namespace
}  // namespace lumora
