#pragma once

// A signed-in account on the stand-in and this computer's side of syncing it: the account
// record, the device id, the bookkeeping the cycle changes, and the helpers the sync tests use to
// set the scene and read it back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/account_record.h"
#include "store/records.h"
#include "support/devserver_fixture.h"
#include "sync/intervals.h"
#include "sync/sync_cycle.h"
#include "util/json.h"

namespace lumora::testing {

inline constexpr int64_t kMinuteMs = 60000;

class SyncScene {
 public:
  // Resets the stand-in and signs in a new user; the site URL of the program points to it.
  SyncScene();

  Result<CycleResult> cycle(const std::vector<Segment>& segments, int64_t nowMs, bool recognizePrev = false,
                            const HttpTransport& transport = sendHttp);

  // A goal whose name is sealed as the site seals it; gives its id.
  std::string addGoal(const std::string& name, Json extra = Json::object());
  // A rule whose pattern is sealed for its id; gives its id.
  std::string addRule(RuleKind kind, const std::string& pattern, const std::optional<std::string>& goalId);
  // Another device's activity row with its names sealed.
  void addOtherDeviceActivity(const std::string& id, const std::string& app,
                              const std::optional<std::string>& site, int64_t startMs, int64_t endMs);

  Segment segment(int64_t startMs, int64_t endMs, std::string app,
                  std::optional<std::string> site = std::nullopt,
                  std::optional<std::string> page = std::nullopt,
                  std::optional<std::string> channel = std::nullopt, std::string title = "") const;

  Json rows(const std::string& table) { return server.rows(table, user.id); }
  // The logged requests whose method matches (empty: any) and whose path begins with `path`.
  std::vector<Json> requests(const std::string& method, const std::string& path);
  // A session row's times in milliseconds.
  static Interval spanOf(const Json& row);
  std::string decrypt(const Json& sealed, const std::string& associatedData) const;

  DevServer& server = DevServer::shared();
  DevUser user;
  Account account;
  std::string deviceId = "0a1b2c3d";
  std::vector<uint8_t> key;
  SyncState sync;
};

}  // namespace lumora::testing
