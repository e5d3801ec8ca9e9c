// Goal names are the account's text, shown in the window: names made of markup, script,
// direction marks or a megabyte of text come through the sync worker into the state view as the
// same text; a sealed name that opens to bytes that are not UTF-8 is no name, and its goal is
// left out without disturbing the others.

#include <gtest/gtest.h>

#include "app/app_hooks.h"
#include "app/commands.h"
#include "support/sync_scene.h"
#include "support/temp_dir.h"
#include "sync/sync_worker.h"

namespace lumora::testing {
namespace {

TEST(HostileGoalNames, ReachTheStateViewAsTheSameText) {
  ScopedTimeZone zone("UTC");
  TempDir dir;
  SyncScene scene;
  struct Case {
    std::string name;
    std::optional<std::string> shown;  // nothing: the goal is left out
  };
  const std::vector<Case> cases = {
      {"<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
      {"</script><script>alert('x')</script>", "</script><script>alert('x')</script>"},
      {"\u202Etxt.exe\u200F ‏עברית‎ \u2067x\u2069",
       "\u202Etxt.exe\u200F ‏עברית‎ \u2067x\u2069"},
      {std::string(1 << 20, 'g'), std::string(1 << 20, 'g')},
      {"bad \xff\xfe end \xc3", std::nullopt},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) ids.push_back(scene.addGoal(c.name));
  scene.server.insertRow(scene.user.id, "devices", Json{{"id", scene.deviceId}});

  SharedState shared;
  {
    MutexLock lock(shared.mutex);
    std::filesystem::create_directories(dir.path() / "days");
    shared.dataDir = dir.path();
    shared.syncPath = dir.path() / "sync.json";
    shared.settings.deviceId = scene.deviceId;
    shared.account = scene.account;
  }
  SyncWorkerHooks hooks = defaultSyncWorkerHooks(sendHttp);
  int64_t now = 1767200000000;
  hooks.now = [&] { return now; };
  hooks.pause = [](int64_t) {};
  SyncWorkerState state;
  runSyncPass(shared, state, hooks);

  AppHooks commandHooks;
  commandHooks.now = [&] { return now; };
  Result<Json> view = dispatchCommand(shared, commandHooks, "get_state", Json::object());
  ASSERT_TRUE(view) << view.error();
  {
    MutexLock lock(shared.mutex);
    ASSERT_FALSE(shared.syncError) << *shared.syncError;
  }
  // The page receives the view as text; it must come out whole and read back the same.
  std::optional<Json> sent = parseJsonStrict(dumpCompact(*view));
  ASSERT_TRUE(sent);
  const Json& goals = (*sent)["goals"];
  ASSERT_EQ(goals.size(), cases.size() - 1) << [&] {
    std::string names;
    for (const Json& goal : goals) names += goal["name"].get<std::string>().substr(0, 30) + " | ";
    return names;
  }();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json* found = nullptr;
    for (const Json& goal : goals) {
      if (goal["id"] == ids[i]) found = &goal;
    }
    if (!cases[i].shown) {
      EXPECT_FALSE(found) << i;
      continue;
    }
    ASSERT_TRUE(found) << i;
    EXPECT_EQ((*found)["name"].get<std::string>(), *cases[i].shown) << i;
  }

  // A rule can name any of them, and the next cycle still runs.
  ASSERT_TRUE(dispatchCommand(shared, commandHooks, "set_rule",
                              Json{{"kind", "title"}, {"pattern", cases[2].name}, {"goal", ids[3]}}));
  now += 61000;
  {
    MutexLock lock(shared.mutex);
    shared.syncedAtMs = 0;
  }
  runSyncPass(shared, state, hooks);
  MutexLock lock(shared.mutex);
  EXPECT_FALSE(shared.syncError) << *shared.syncError;
  EXPECT_TRUE(shared.ledger.record().ruleChanges.empty());
}

}  // namespace
}  // namespace lumora::testing
