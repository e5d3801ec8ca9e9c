// The log is read by people the user sends it to. Whatever the site and the backend answer, even
// an error that quotes a token back, no token, key or link secret may reach it.

#include <gtest/gtest.h>

#include <set>

#include "account/connect_steps.h"
#include "app/app_hooks.h"
#include "app/commands.h"
#include "platform/log.h"
#include "store/day_files.h"
#include "support/sync_scene.h"
#include "support/temp_dir.h"
#include "sync/sync_worker.h"

namespace lumora::testing {
namespace {

constexpr int64_t kStartMs = 1767200000000;  // 2025-12-31T16:53:20Z

TEST(LogSecrets, NoTokenKeyOrSecretReachesTheLogWhateverTheServicesAnswer) {
  ScopedTimeZone zone("UTC");
  TempDir dir;
  const std::filesystem::path logPath = dir.path() / "lumora.log";
  setLogPath(logPath);
  SyncScene scene;
  DevServer& server = scene.server;
  std::set<std::string> secrets = {scene.account.accessToken, scene.account.refreshToken, scene.user.key};
  const std::string goal = scene.addGoal("Writing");

  int64_t now = kStartMs;
  SharedState shared;
  {
    MutexLock lock(shared.mutex);
    std::filesystem::create_directories(dir.path() / "days");
    shared.dataDir = dir.path();
    shared.syncPath = dir.path() / "sync.json";
    shared.accountPath = dir.path() / "account.bin";  // no keyring here: the account stays in memory
    shared.settings.deviceId = scene.deviceId;
    shared.settings.recording = true;
    shared.settings.recognize = true;
  }
  SyncWorkerHooks hooks = defaultSyncWorkerHooks(sendHttp);
  hooks.openLinkAddress = nullptr;  // no browser here
  hooks.now = [&] { return now; };
  hooks.pause = [](int64_t) {};
  SyncWorkerState state;
  auto pass = [&] {
    runSyncPass(shared, state, hooks);
    MutexLock lock(shared.mutex);
    if (shared.account) {
      secrets.insert(shared.account->accessToken);
      secrets.insert(shared.account->refreshToken);
      secrets.insert(shared.account->key);
    }
  };

  // Connecting through the command, the site's confirmation and the worker's polling.
  AppHooks commandHooks;
  commandHooks.now = [&] { return now; };
  commandHooks.startConnect = [&](SharedState& s)
                                  REQUIRES(s.mutex) { s.link = startLink(now, "en_US.UTF-8"); };
  ASSERT_TRUE(dispatchCommand(shared, commandHooks, "connect", Json::object()));
  PendingLink link;
  {
    MutexLock lock(shared.mutex);
    ASSERT_TRUE(shared.link);
    link = *shared.link;
  }
  secrets.insert(link.secret);
  secrets.insert(link.code);
  server.confirmLink(scene.user.id, link.code, link.secret);
  for (int i = 0; i < 5; ++i) {
    pass();
    MutexLock lock(shared.mutex);
    if (shared.account) break;
  }
  {
    MutexLock lock(shared.mutex);
    ASSERT_TRUE(shared.account) << "the link was not taken up";
  }
  ASSERT_TRUE(dispatchCommand(shared, commandHooks, "set_rule",
                              Json{{"kind", "app"}, {"pattern", "writer"}, {"goal", goal}}));

  // Every way a request can fail, on every service the worker calls, with bodies that quote
  // the tokens in use; sessions expire on the way so that renewals fail too.
  std::vector<std::string> paths = {"/rest/v1/activity",      "/rest/v1/goals", "/rest/v1/sessions",
                                    "/rest/v1/devices",       "/auth/v1/token", "/api/recognize",
                                    "/rest/v1/activity_rules"};
  std::vector<FaultKind> kinds = {FaultKind::kStatus, FaultKind::kNotJson, FaultKind::kDrop};
  int round = 0;
  for (const std::string& path : paths) {
    for (FaultKind kind : kinds) {
      for (int status : {400, 401, 500}) {
        if (kind == FaultKind::kDrop && status != 500) continue;
        std::string quoted;
        {
          MutexLock lock(shared.mutex);
          if (shared.account) quoted = shared.account->accessToken + " " + shared.account->refreshToken;
        }
        Fault fault;
        fault.kind = kind;
        fault.path = path;
        fault.times = 2;
        fault.status = kind == FaultKind::kDrop ? 0 : status;
        fault.body = Json{{"message", "bad JWT: " + quoted}, {"hint", quoted}, {"code", "PGRST301"}}.dump();
        if (kind == FaultKind::kNotJson) fault.body = "<html>token " + quoted + "</html>";
        server.injectFault(fault);

        Segment segment;
        segment.startMs = now;
        segment.endMs = now + 45000;
        segment.id = scene.deviceId + "-" + std::to_string(now);
        segment.app = ++round % 2 ? "writer" : "chromium";
        segment.site = round % 2 ? std::nullopt : std::optional<std::string>("news.example");
        segment.page = "Page " + std::to_string(round);
        segment.title = "Page " + std::to_string(round) + " - Chromium";
        ASSERT_TRUE(appendSegment(systemFiles(), dir.path(), segment));
        now += round % 4 == 0 ? 7200000 : 61000;  // now and then past the session's end
        {
          MutexLock lock(shared.mutex);
          shared.syncedAtMs = 0;
          shared.seenAtMs = 0;
        }
        pass();
        pass();
      }
    }
  }
  server.reset();  // the user, and with it the session, is gone: revoked
  now += 61000;
  pass();

  const std::string log = readFile(logPath);
  EXPECT_NE(log.find("sync: "), std::string::npos) << "the failures were logged:\n" << log;
  for (const std::string& secret : secrets) {
    if (secret.size() < 8) continue;
    EXPECT_EQ(log.find(secret), std::string::npos) << "leaked: " << secret.substr(0, 12) << "…";
    // A prefix long enough to be of use gives a token away as well.
    EXPECT_EQ(log.find(secret.substr(0, 24)), std::string::npos)
        << "leaked prefix of " << secret.substr(0, 12);
  }
  setLogPath({});
}

}  // namespace
}  // namespace lumora::testing
