#include "account/backend_client.h"
#include "account/connect_steps.h"
#include "account_fixture.h"
#include "sync/sync_worker.h"

namespace lumora::testing {
namespace {

class ConnectTest : public AccountTest {
 protected:
  PendingLink connect() {
    MutexLock lock(shared.mutex);
    shared.link = startLink(clock.nowMs, "en_US.UTF-8");  // as the connect command does
    shared.linkError.reset();
    return *shared.link;
  }
  void poll(const PendingLink& link) {
    pollLink(sendHttp, shared, link, "0a1b2c3d", clock.function(),
             [this](const std::string& url) { opened.push_back(url); });
  }
  std::optional<Account> account() {
    MutexLock lock(shared.mutex);
    return shared.account;
  }
  std::optional<PendingLink> link() {
    MutexLock lock(shared.mutex);
    return shared.link;
  }
  std::vector<std::string> verifyTypes() {
    std::vector<std::string> types;
    for (const Json& entry : requestsTo("/auth/v1/verify"))
      types.push_back((*parseJsonStrict(entry["body"].get<std::string>()))["type"].get<std::string>());
    return types;
  }

  std::vector<std::string> opened;
};

TEST_F(ConnectTest, ConfirmedLinkSignsInAndStoresTheAccount) {
  user = server.createUser("ann@example.com");
  PendingLink pending = connect();
  EXPECT_TRUE(opened.empty()) << "the browser waits for the site to bind the code to this device";

  poll(pending);  // not confirmed yet: 202, and the browser gets the address
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(
      opened[0].starts_with(server.siteUrl() + "/en/connect#c=" + pending.code + "&s=" + pending.secret))
      << opened[0];
  EXPECT_FALSE(account());
  pending.opened = true;
  EXPECT_EQ(link(), pending);
  std::vector<Json> claims = requestsTo("/api/devices/claim");
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0]["status"], 202);
  EXPECT_EQ(claims[0]["body"],
            R"({"code":")" + pending.code + R"(","deviceId":"0a1b2c3d","platform":"linux"})");

  server.confirmLink(user.id, pending.code, pending.secret);
  {
    MutexLock lock(shared.mutex);
    shared.seenAtMs = 123;
  }
  poll(pending);
  std::optional<Account> stored = account();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->email, "ann@example.com");
  EXPECT_EQ(stored->userId, user.id);
  EXPECT_EQ(stored->url, server.siteUrl());
  EXPECT_EQ(stored->anonKey, server.anonKey());
  EXPECT_EQ(stored->key, user.key);
  EXPECT_EQ(stored->expiresAtMs, clock.nowMs + 3600000);
  EXPECT_FALSE(link());
  EXPECT_EQ(verifyTypes(), std::vector<std::string>{"magiclink"});
  MutexLock lock(shared.mutex);
  EXPECT_EQ(shared.seenAtMs, 0);
  // The tokens work on the backend.
  EXPECT_TRUE(getJson(sendHttp, restRequest(*stored, "GET", "devices?select=id")));
}

TEST_F(ConnectTest, LinkExpiresAfterTenMinutes) {
  PendingLink pending = connect();
  clock.advance(600000);
  poll(pending);
  EXPECT_EQ(requestsTo("/api/devices/claim").size(), 1u) << "still polled at exactly ten minutes";
  EXPECT_TRUE(link());
  clock.advance(1);
  poll(pending);
  EXPECT_EQ(requestsTo("/api/devices/claim").size(), 1u);
  MutexLock lock(shared.mutex);
  EXPECT_FALSE(shared.link);
  EXPECT_EQ(shared.linkError, "expired");
}

TEST_F(ConnectTest, SuccessAfterCancelOrANewConnectIsDropped) {
  user = server.createUser("ann@example.com");
  for (bool cancelled : {true, false}) {
    PendingLink first = connect();
    server.confirmLink(user.id, first.code, first.secret);
    PendingLink second;
    if (cancelled) {
      MutexLock lock(shared.mutex);
      shared.link.reset();
    } else {
      second = connect();
      EXPECT_NE(second.code, first.code);
      EXPECT_NE(second.address, first.address);
    }
    poll(first);  // the pass that copied the first link before the change
    EXPECT_FALSE(account()) << cancelled;
    if (!cancelled) {
      EXPECT_EQ(link(), second);
    }
  }
}

TEST_F(ConnectTest, SignInFallsBackToEmailOnlyAfterARefusal) {
  user = server.createUser("ann@example.com");
  PendingLink pending = connect();
  server.confirmLink(user.id, pending.code, pending.secret);
  server.injectFault(Fault{.kind = FaultKind::kDrop, .path = "/auth/v1/verify"});
  poll(pending);
  EXPECT_FALSE(account());
  EXPECT_TRUE(link());
  EXPECT_EQ(verifyTypes(), std::vector<std::string>{"magiclink"}) << "a transport failure ends the pass";

  server.clearRequestLog();
  server.injectFault(Fault{.kind = FaultKind::kStatus, .path = "/auth/v1/verify", .status = 400});
  poll(pending);  // the claim answers with a fresh sign-in token
  EXPECT_EQ(verifyTypes(), (std::vector<std::string>{"magiclink", "email"}));
  ASSERT_TRUE(account());
  EXPECT_EQ(account()->email, "ann@example.com");
}

TEST_F(ConnectTest, BackendUrlLosesEveryTrailingSlash) {
  user = server.createUser("ann@example.com");
  PendingLink pending = connect();
  server.confirmLink(user.id, pending.code, pending.secret);
  server.injectFault(
      Fault{.kind = FaultKind::kStatus,
            .method = "GET",
            .path = "/api/devices/config",
            .status = 200,
            .body = sortedCompactJson(Json{{"url", server.siteUrl() + "//"}, {"key", server.anonKey()}})});
  poll(pending);
  ASSERT_TRUE(account());
  EXPECT_EQ(account()->url, server.siteUrl());
}

TEST_F(ConnectTest, AnythingWrongOnTheWayLeavesTheLinkPending) {
  user = server.createUser("ann@example.com");
  struct Case {
    const char* what;
    std::function<void(const PendingLink&)> arrange;
  };
  std::vector<Case> cases = {
      {"a wrapped key that does not open",
       [&](const PendingLink& l) {
         server.confirmLinkWrapped(user.id, l.code, "enc1:AAAAAAAAAAAAAAAA.AAAA");
       }},
      {"a claim that is not ok",
       [&](const PendingLink& l) {
         server.confirmLink(user.id, l.code, l.secret);
         server.injectFault(Fault{.kind = FaultKind::kStatus,
                                  .path = "/api/devices/claim",
                                  .status = 200,
                                  .body = R"({"status":"pending"})"});
       }},
      {"a configuration without a key",
       [&](const PendingLink& l) {
         server.confirmLink(user.id, l.code, l.secret);
         server.injectFault(Fault{.kind = FaultKind::kStatus,
                                  .path = "/api/devices/config",
                                  .status = 200,
                                  .body = R"({"url":"http://127.0.0.1:9"})"});
       }},
      {"a sign-in refused twice",
       [&](const PendingLink& l) {
         server.confirmLink(user.id, l.code, l.secret);
         server.injectFault(
             Fault{.kind = FaultKind::kStatus, .path = "/auth/v1/verify", .times = 2, .status = 403});
       }},
  };
  for (const Case& c : cases) {
    PendingLink pending = connect();
    c.arrange(pending);
    poll(pending);
    EXPECT_FALSE(account()) << c.what;
    EXPECT_EQ(link().value_or(PendingLink{}).code, pending.code) << c.what;
    MutexLock lock(shared.mutex);
    EXPECT_FALSE(shared.linkError) << c.what;
  }
}

TEST_F(ConnectTest, PendingLinkHoldsBackEverythingElseOfAConnectedAccount) {
  Account connected = connectUser();
  clock.nowMs = connected.expiresAtMs;  // renewal due, heartbeat due, cycle due
  PendingLink pending = connect();
  SyncWorkerHooks hooks;
  hooks.http = sendHttp;
  hooks.now = clock.function();
  int cycles = 0;
  hooks.cycle = [&](const Account&, const std::string&, const std::vector<Segment>&, SyncState&, int64_t,
                    bool) -> Result<CycleResult> {
    ++cycles;
    return CycleResult{};
  };
  SyncWorkerState worker;
  runSyncPass(shared, worker, hooks);
  EXPECT_EQ(requestsTo("/api/devices/claim").size(), 1u);
  EXPECT_TRUE(requestsTo("/auth/v1/token").empty());
  EXPECT_TRUE(requestsTo("/rest/v1/").empty());
  EXPECT_EQ(cycles, 0);

  {
    MutexLock lock(shared.mutex);
    shared.link.reset();  // cancel_connect
  }
  runSyncPass(shared, worker, hooks);
  EXPECT_EQ(requestsTo("/auth/v1/token").size(), 1u);
  EXPECT_EQ(requestsTo("/rest/v1/devices").size(), 1u);
  EXPECT_EQ(cycles, 1);
}

}  // namespace
}  // namespace lumora::testing
