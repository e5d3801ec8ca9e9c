#include "account/account_upkeep.h"

#include "account/backend_client.h"
#include "account/field_encryption.h"
#include "account_fixture.h"
#include "sync/sync_worker.h"

namespace lumora::testing {
namespace {

class UpkeepTest : public AccountTest {
 protected:
  // A pass with a cycle that only counts, the real renewal and heartbeat.
  void pass() {
    SyncWorkerHooks hooks;
    hooks.http = sendHttp;
    hooks.now = clock.function();
    hooks.cycle = [this](const Account&, const std::string&, const std::vector<Segment>&, SyncState&, int64_t,
                         bool) -> Result<CycleResult> {
      ++cycles;
      return CycleResult{};
    };
    runSyncPass(shared, worker, hooks);
  }
  std::optional<Account> liveAccount() {
    MutexLock lock(shared.mutex);
    return shared.account;
  }
  std::optional<std::string> linkError() {
    MutexLock lock(shared.mutex);
    return shared.linkError;
  }

  SyncWorkerState worker;
  int cycles = 0;
};

TEST_F(UpkeepTest, RenewsExactlyFiveMinutesBeforeExpiry) {
  Account account = connectUser();
  clock.nowMs = account.expiresAtMs - 300001;
  EXPECT_EQ(refreshSession(sendHttp, shared, account, clock.function()).status, RefreshStatus::kNotDue);
  EXPECT_TRUE(requestsTo("/auth/v1/token").empty());

  clock.nowMs = account.expiresAtMs - 300000;
  RefreshResult renewed = refreshSession(sendHttp, shared, account, clock.function());
  ASSERT_EQ(renewed.status, RefreshStatus::kRenewed) << renewed.error;
  std::vector<Json> calls = requestsTo("/auth/v1/token");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["query"], "grant_type=refresh_token");
  // The stand-in's log masks the token; that the right one was sent shows in the renewal itself.
  EXPECT_EQ(calls[0]["body"], R"({"refresh_token":"[redacted]"})");
  EXPECT_NE(renewed.account.accessToken, account.accessToken);
  EXPECT_NE(renewed.account.refreshToken, account.refreshToken);
  EXPECT_EQ(renewed.account.expiresAtMs, clock.nowMs + 3600000);
  EXPECT_EQ(liveAccount(), renewed.account);
  // The renewed token works on the table interface.
  EXPECT_TRUE(getJson(sendHttp, restRequest(renewed.account, "GET", "devices?select=id")));
}

TEST_F(UpkeepTest, RefreshRefusedWithAFourHundredEndsTheConnectionOthersDoNot) {
  struct Case {
    int status;
    bool revoked;
  };
  for (const Case& c : {Case{401, true}, Case{429, true}, Case{400, true}, Case{503, false}}) {
    server.reset();
    Account account = connectUser();
    writeFile(shared.accountPath, "sealed bytes");
    clock.nowMs = account.expiresAtMs;
    server.injectFault(Fault{.kind = FaultKind::kStatus, .path = "/auth/v1/token", .status = c.status});
    pass();
    EXPECT_EQ(liveAccount().has_value(), !c.revoked) << c.status;
    EXPECT_EQ(std::filesystem::exists(shared.accountPath), !c.revoked) << c.status;
    EXPECT_EQ(linkError(), c.revoked ? std::optional<std::string>("revoked") : std::nullopt) << c.status;
    EXPECT_TRUE(requestsTo("/rest/v1/devices").empty()) << "no heartbeat after a failed refresh";
    EXPECT_EQ(cycles, 0);
    MutexLock lock(shared.mutex);
    shared.linkError.reset();
  }
}

TEST_F(UpkeepTest, RenewalFinishingAfterDisconnectStoresNothing) {
  Account account = connectUser();
  clock.nowMs = account.expiresAtMs - 1000;
  int reads = 0;
  // The clock is read again once the reply is in: that is the moment to disconnect.
  Clock disconnectingClock = [&] {
    if (++reads == 2) {
      MutexLock lock(shared.mutex);
      std::filesystem::remove(shared.accountPath);
      shared.account.reset();
    }
    return clock.nowMs;
  };
  EXPECT_EQ(refreshSession(sendHttp, shared, account, disconnectingClock).status, RefreshStatus::kDiscarded);
  EXPECT_FALSE(std::filesystem::exists(shared.accountPath));
  EXPECT_FALSE(liveAccount());
  EXPECT_FALSE(linkError());
}

TEST_F(UpkeepTest, HeartbeatRowDecidesRevocation) {
  Account account = connectUser();
  int64_t statusAfter = 0;
  EXPECT_EQ(heartbeatStep(sendHttp, shared, account, "0a1b2c3d", clock.nowMs, 1, statusAfter, {}),
            HeartbeatOutcome::kAccepted);
  {
    MutexLock lock(shared.mutex);
    EXPECT_EQ(shared.seenAtMs, clock.nowMs);
  }
  Json row = server.rows("devices", user.id).at(0);
  EXPECT_EQ(parseTime(row["last_seen_at"]), clock.nowMs);

  // The site removed the device: the PATCH finds no row and answers [].
  server.reset();
  account = connectUser();
  server.injectFault(Fault{.kind = FaultKind::kStatus,
                           .method = "PATCH",
                           .path = "/rest/v1/devices",
                           .status = 200,
                           .body = "[]"});
  EXPECT_EQ(heartbeatStep(sendHttp, shared, account, "0a1b2c3d", clock.nowMs, 1, statusAfter, {}),
            HeartbeatOutcome::kRevoked);
  EXPECT_FALSE(liveAccount());
  EXPECT_EQ(linkError(), "revoked");

  // Revoked on the site, and refused outright.
  for (bool refused : {false, true}) {
    server.reset();
    account = connectUser();
    if (refused) {
      server.injectFault(Fault{.kind = FaultKind::kStatus, .path = "/rest/v1/devices", .status = 401});
    } else {
      server.updateRow(user.id, "devices", "0a1b2c3d", Json{{"revoked_at", "2024-06-10T06:00:00Z"}});
    }
    EXPECT_EQ(heartbeatStep(sendHttp, shared, account, "0a1b2c3d", clock.nowMs, 1, statusAfter, {}),
              HeartbeatOutcome::kRevoked)
        << refused;
  }
}

TEST_F(UpkeepTest, HeartbeatFailureIsQuietAndRunsTheTimerCheckAnyway) {
  Account account = connectUser();
  int64_t statusAfter = 0;
  int checks = 0;
  server.injectFault(Fault{.kind = FaultKind::kStatus, .path = "/rest/v1/devices", .status = 503});
  EXPECT_EQ(
      heartbeatStep(sendHttp, shared, account, "0a1b2c3d", clock.nowMs, 0, statusAfter, [&] { ++checks; }),
      HeartbeatOutcome::kFailed);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(liveAccount(), account);
  MutexLock lock(shared.mutex);
  EXPECT_EQ(shared.seenAtMs, 0);
}

TEST_F(UpkeepTest, DeviceNameGoesEncryptedUntilAHeartbeatIsAccepted) {
  Account account = connectUser();
  std::vector<uint8_t> key = *decodeAccountKey(account.key);
  auto lastBody = [&] {
    return parseJsonStrict(requestsTo("/rest/v1/devices").back()["body"].get<std::string>());
  };

  server.injectFault(Fault{.kind = FaultKind::kStatus, .path = "/rest/v1/devices", .status = 503});
  pass();  // seenAtMs is 0: the first heartbeat after start-up carries the name
  std::optional<Json> failed = lastBody();
  ASSERT_TRUE(failed && failed->contains("name"));

  clock.advance(2000);
  pass();  // the failed one is followed by one that still carries it
  std::optional<Json> accepted = lastBody();
  ASSERT_TRUE(accepted && accepted->contains("name"));
  EXPECT_EQ(decryptField(key, (*accepted)["name"].get<std::string>(), deviceNameAssociatedData("0a1b2c3d")),
            deviceName());
  std::vector<Json> patches = requestsTo("/rest/v1/devices");
  EXPECT_EQ(patches.back()["query"], "id=eq.0a1b2c3d");
  EXPECT_EQ(server.rows("devices", user.id).at(0)["name"], (*accepted)["name"]);

  clock.advance(9999);
  pass();
  EXPECT_EQ(requestsTo("/rest/v1/devices").size(), 2u) << "not due before ten seconds";
  clock.advance(1);
  pass();
  ASSERT_EQ(requestsTo("/rest/v1/devices").size(), 3u);
  EXPECT_FALSE(lastBody()->contains("name"));
}

TEST_F(UpkeepTest, StatusMembersAndTheBackendWithoutThem) {
  Account account = connectUser();
  {
    MutexLock lock(shared.mutex);
    shared.seenAtMs = 1;
    shared.activity.liveGoalId = "g1";
    shared.activity.watching = true;
  }
  int64_t statusAfter = 0;
  ASSERT_EQ(heartbeatStep(sendHttp, shared, account, "0a1b2c3d", clock.nowMs, 1, statusAfter, {}),
            HeartbeatOutcome::kAccepted);
  std::optional<Json> idle =
      parseJsonStrict(requestsTo("/rest/v1/devices").back()["body"].get<std::string>());
  EXPECT_EQ(*idle,
            Json::parse(R"({"active_since":null,"goal_id":"g1","goal_since":null,"last_active_at":null,)"
                        R"("last_seen_at":")" +
                        rfc3339Auto(clock.nowMs) + R"(","watching":true})"));

  {
    MutexLock lock(shared.mutex);
    shared.activity.lastActiveMs = clock.nowMs - 1000;
    shared.activity.activeSinceMs = clock.nowMs - 60000;
    shared.activity.liveGoalSinceMs = clock.nowMs - 30000;
  }
  server.clearRequestLog();
  server.injectFault(
      Fault{.kind = FaultKind::kSchemaVariant, .times = 0, .variant = std::string(kDevicesWithoutStatus)});
  const int64_t t = clock.nowMs;
  ASSERT_EQ(heartbeatStep(sendHttp, shared, account, "0a1b2c3d", t, 0, statusAfter, {}),
            HeartbeatOutcome::kAccepted);
  std::vector<Json> both = requestsTo("/rest/v1/devices");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["status"], 400);
  std::optional<Json> full = parseJsonStrict(both[0]["body"].get<std::string>());
  EXPECT_EQ((*full)["goal_since"], rfc3339Auto(t - 30000));
  EXPECT_EQ((*full)["active_since"], rfc3339Auto(t - 60000));
  std::optional<Json> retry = parseJsonStrict(both[1]["body"].get<std::string>());
  EXPECT_EQ(retry->size(), 2u);  // "last_seen_at" and "name" only
  EXPECT_TRUE(retry->contains("name"));
  EXPECT_EQ(statusAfter, t + 600000);

  server.clearRequestLog();
  heartbeatStep(sendHttp, shared, account, "0a1b2c3d", t + 599999, 1, statusAfter, {});
  EXPECT_EQ(requestsTo("/rest/v1/devices").size(), 1u) << "status members stay out for ten minutes";
  server.clearRequestLog();
  heartbeatStep(sendHttp, shared, account, "0a1b2c3d", t + 600000, 1, statusAfter, {});
  EXPECT_EQ(requestsTo("/rest/v1/devices").size(), 2u) << "and are tried again after them";
}

TEST_F(UpkeepTest, RevokeDeviceMarksTheRowAndLogsOut) {
  Account account = connectUser();
  revokeDevice(sendHttp, account, "0a1b2c3d", clock.nowMs);
  EXPECT_EQ(parseTime(server.rows("devices", user.id).at(0)["revoked_at"]), clock.nowMs);
  std::vector<Json> logout = requestsTo("/auth/v1/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0]["query"], "scope=local");
  EXPECT_EQ(logout[0]["status"], 204);
  EXPECT_FALSE(getJson(sendHttp, restRequest(account, "GET", "devices?select=id"))) << "the session is over";
}

}  // namespace
}  // namespace lumora::testing
