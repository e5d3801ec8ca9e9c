#include "support/sync_scene.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "account/backend_client.h"
#include "account/field_encryption.h"
#include "platform/crypto.h"

namespace lumora::testing {

SyncScene::SyncScene() {
  server.reset();
  ::setenv("LUMORA_SITE_URL", server.siteUrl().c_str(), 1);
  user = server.createUser("sam@example.com");
  const DevSession session = server.signIn(user.id);
  account = Account{server.siteUrl(),    server.anonKey(),     user.id,       user.email,
                    session.accessToken, session.refreshToken, 4102444800000, user.key};
  key = decodeAccountKey(user.key).value_or(std::vector<uint8_t>{});
}

Result<CycleResult> SyncScene::cycle(const std::vector<Segment>& segments, int64_t nowMs, bool recognizePrev,
                                     const HttpTransport& transport) {
  CycleOptions options;
  options.transport = transport;
  return syncCycleWith(account, deviceId, segments, sync, nowMs, recognizePrev, options);
}

std::string SyncScene::addGoal(const std::string& name, Json extra) {
  const std::string id = newUuidV4();
  extra["id"] = id;
  extra["name"] = encryptField(key, name, goalNameAssociatedData(id)).value();
  server.addGoal(user.id, std::move(extra));
  return id;
}

std::string SyncScene::addRule(RuleKind kind, const std::string& pattern,
                               const std::optional<std::string>& goalId) {
  const std::string id = newUuidV4();
  server.addRule(user.id, {{"id", id},
                           {"kind", std::string(ruleKindName(kind))},
                           {"pattern", encryptField(key, pattern, ruleAssociatedData(id)).value()},
                           {"goal_id", goalId ? Json(*goalId) : Json(nullptr)}});
  return id;
}

void SyncScene::addOtherDeviceActivity(const std::string& id, const std::string& app,
                                       const std::optional<std::string>& site, int64_t startMs,
                                       int64_t endMs) {
  server.insertRow(
      user.id, "activity",
      {{"id", id},
       {"device_id", "ffff0000"},
       {"started_at", isoTime(startMs)},
       {"ended_at", isoTime(endMs)},
       {"app", encryptField(key, app, activityAssociatedData(id, "app")).value()},
       {"site", site ? Json(encryptField(key, *site, activityAssociatedData(id, "site")).value()) : Json()}});
}

Segment SyncScene::segment(int64_t startMs, int64_t endMs, std::string app, std::optional<std::string> site,
                           std::optional<std::string> page, std::optional<std::string> channel,
                           std::string title) const {
  return Segment{deviceId + "-" + std::to_string(startMs),
                 startMs,
                 endMs,
                 std::move(app),
                 std::move(site),
                 std::move(page),
                 std::move(channel),
                 std::move(title)};
}

std::vector<Json> SyncScene::requests(const std::string& method, const std::string& path) {
  std::vector<Json> found;
  for (const Json& entry : server.requestLog()) {
    if ((method.empty() || entry.value("method", "") == method) &&
        entry.value("path", "").starts_with(path)) {
      found.push_back(entry);
    }
  }
  return found;
}

Interval SyncScene::spanOf(const Json& row) {
  return {parseTime(row.value("started_at", Json())).value_or(-1),
          parseTime(row.value("ended_at", Json())).value_or(-1)};
}

std::string SyncScene::decrypt(const Json& sealed, const std::string& associatedData) const {
  if (!sealed.is_string()) return "<not a string>";
  return decryptField(key, sealed.get<std::string>(), associatedData).value_or("<does not open>");
}

}  // namespace lumora::testing
