#include "account/account_upkeep.h"

#include <gtest/gtest.h>

#include "account/backend_client.h"
#include "support/fake_clock.h"
#include "support/scripted_http.h"
#include "support/temp_dir.h"

// Renewal, heartbeat and revocation against a scripted network: the requests as they are sent,
// every kind of reply, and replies that arrive after the account changed.
namespace lumora {
namespace {

using testing::headerOf;
using testing::ScriptedHttp;

class UpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shared.accountPath = dir.path() / "account.bin";
    connect(account);
  }

  std::optional<Account> liveAccount() {
    MutexLock lock(shared.mutex);
    return shared.account;
  }
  std::optional<std::string> linkError() {
    MutexLock lock(shared.mutex);
    return shared.linkError;
  }
  // Makes `connected` the connected account, as a disconnect and a new connect do between two
  // passes.
  void connect(const Account& connected) {
    MutexLock lock(shared.mutex);
    shared.account = connected;
  }
  RefreshResult refresh() { return refreshSession(http.transport(), shared, account, clock.function()); }
  HeartbeatOutcome heartbeat(int64_t seenAtMs = 1) {
    return heartbeatStep(http.transport(), shared, account, "0a1b2c3d", clock.nowMs, seenAtMs, statusAfter,
                         [this] { ++timerChecks; });
  }

  // No keyring: a renewed account is kept in memory only, and nothing waits for a bus.
  testing::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumora-test-bus"};
  testing::TempDir dir;
  testing::FakeClock clock;
  ScriptedHttp http;
  SharedState shared;
  const Account account{"https://backend.test",
                        "anon",
                        "u1",
                        "ann@example.com",
                        "access-1",
                        "refresh-1",
                        clock.nowMs + 300000,
                        std::string("ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=")};
  const Account other{"https://backend.test", "anon",     "u2", "bob@example.com", "access-9", "refresh-9",
                      clock.nowMs + 3600000,  account.key};
  int64_t statusAfter = 0;
  int timerChecks = 0;
};

TEST_F(UpkeepTest, RenewalAsksTheAuthInterfaceOnceDueAndStoresTheNewTokens) {
  clock.advance(-1);  // 300001 ms left
  EXPECT_EQ(refresh().status, RefreshStatus::kNotDue);
  EXPECT_TRUE(http.requests().empty());

  clock.advance(1);
  http.reply(200, R"({"access_token":"access-2","refresh_token":"refresh-2","expires_in":120})");
  RefreshResult renewed = refresh();
  ASSERT_EQ(renewed.status, RefreshStatus::kRenewed) << renewed.error;
  std::vector<HttpRequest> sent = http.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://backend.test/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(headerOf(sent[0], "apikey"), "anon");
  EXPECT_EQ(headerOf(sent[0], "Authorization"), "") << "the expiring token is not sent along";
  EXPECT_EQ(sent[0].body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(renewed.account.accessToken, "access-2");
  EXPECT_EQ(renewed.account.refreshToken, "refresh-2");
  EXPECT_EQ(renewed.account.expiresAtMs, clock.nowMs + 120000);
  EXPECT_EQ(renewed.account.key, account.key);
  EXPECT_EQ(liveAccount(), renewed.account);
}

TEST_F(UpkeepTest, RenewalFailuresKeepTheAccountAndOnlyRefusalsRevoke) {
  struct Case {
    Result<HttpResponse> reply;
    std::string error;
    bool revoking;
  };
  const Case cases[] = {
      {failure("Connection refused"), "Connection refused", false},
      {HttpResponse{400, R"({"error":"invalid_grant"})"}, "refresh 400", true},
      {HttpResponse{401, ""}, "refresh 401", true},
      {HttpResponse{429, ""}, "refresh 429", true},
      {HttpResponse{503, "<html>down</html>"}, "refresh 503", false},
  };
  for (const Case& c : cases) {
    http.then(c.reply);
    RefreshResult result = refresh();
    EXPECT_EQ(result.status, RefreshStatus::kFailed) << c.error;
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(isRevokingRefreshError(result.error), c.revoking) << c.error;
    EXPECT_EQ(liveAccount(), account) << c.error;
  }
}

TEST_F(UpkeepTest, RenewalAnsweredAfterTheAccountChangedStoresNothing) {
  for (bool disconnected : {true, false}) {
    connect(account);
    http.then([&](const HttpRequest&) -> Result<HttpResponse> {
      MutexLock lock(shared.mutex);
      if (disconnected) {
        shared.account.reset();
      } else {
        shared.account = other;
      }
      return HttpResponse{200, R"({"access_token":"access-2","refresh_token":"refresh-2"})"};
    });
    EXPECT_EQ(refresh().status, RefreshStatus::kDiscarded) << disconnected;
    EXPECT_EQ(liveAccount(), disconnected ? std::optional<Account>() : other);
    EXPECT_FALSE(std::filesystem::exists(shared.accountPath));
  }
}

TEST_F(UpkeepTest, HeartbeatReplyDecidesRevocation) {
  struct Case {
    const char* what;
    Result<HttpResponse> reply;
    std::optional<bool> revoked;  // nothing: an error
    std::string error;
  };
  const Case cases[] = {
      {"the row, not revoked", HttpResponse{200, R"([{"id":"0a1b2c3d","revoked_at":null}])"}, false, ""},
      {"the row, no such member", HttpResponse{200, R"([{"id":"0a1b2c3d"}])"}, false, ""},
      {"the row, revoked", HttpResponse{200, R"([{"revoked_at":"2024-06-10T06:00:00+00:00"}])"}, true, ""},
      {"no row", HttpResponse{200, "[]"}, true, ""},
      {"refused", HttpResponse{401, R"({"message":"JWT expired"})"}, true, ""},
      {"forbidden", HttpResponse{403, ""}, std::nullopt, "devices 403"},
      {"server error", HttpResponse{500, "[]"}, std::nullopt, "devices 500"},
      {"transport failure", failure("timed out"), std::nullopt, "timed out"},
  };
  for (const Case& c : cases) {
    http.reset();
    http.then(c.reply);
    Result<bool> revoked = sendHeartbeat(http.transport(), account, "0a1b2c3d", std::nullopt,
                                         Json{{"watching", true}}, clock.nowMs);
    if (c.revoked) {
      ASSERT_TRUE(revoked) << c.what << ": " << revoked.error();
      EXPECT_EQ(*revoked, *c.revoked) << c.what;
    } else {
      EXPECT_EQ(revoked.error(), c.error) << c.what;
    }
    std::vector<HttpRequest> sent = http.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PATCH");
    EXPECT_EQ(sent[0].url, "https://backend.test/rest/v1/devices?id=eq.0a1b2c3d");
    EXPECT_EQ(headerOf(sent[0], "Prefer"), "return=representation");
    EXPECT_EQ(headerOf(sent[0], "Authorization"), "Bearer access-1");
    EXPECT_EQ(sent[0].body, R"({"last_seen_at":")" + rfc3339Auto(clock.nowMs) + R"(","watching":true})");
  }
}

TEST_F(UpkeepTest, HeartbeatRefusedWithItsStatusMembersGoesAgainWithoutThem) {
  http.reply(400, R"({"message":"column devices.goal_id does not exist"})");
  http.reply(200, R"([{"revoked_at":null}])");
  EXPECT_EQ(heartbeat(0), HeartbeatOutcome::kAccepted);
  std::vector<HttpRequest> sent = http.requests();
  ASSERT_EQ(sent.size(), 2u);
  std::optional<Json> full = parseJsonStrict(*sent[0].body);
  std::optional<Json> retry = parseJsonStrict(*sent[1].body);
  ASSERT_TRUE(full && retry);
  EXPECT_TRUE(full->contains("watching") && full->contains("goal_id"));
  // A first heartbeat carries the encrypted name, and so does its retry.
  EXPECT_TRUE(full->contains("name"));
  EXPECT_EQ(retry->size(), 2u) << *retry;
  EXPECT_TRUE(retry->contains("last_seen_at") && retry->contains("name"));
  EXPECT_EQ(statusAfter, clock.nowMs + kStatusPauseMs);
  EXPECT_EQ(timerChecks, 1);
  MutexLock lock(shared.mutex);
  EXPECT_EQ(shared.seenAtMs, clock.nowMs);
}

TEST_F(UpkeepTest, HeartbeatVerdictEndsOnlyTheAccountItWasAbout) {
  // Revoked while connected: the account ends.
  http.reply(401);
  EXPECT_EQ(heartbeat(), HeartbeatOutcome::kRevoked);
  EXPECT_FALSE(liveAccount());
  EXPECT_EQ(linkError(), "revoked");
  EXPECT_EQ(timerChecks, 1);

  // A verdict that arrives after another account was connected leaves that one alone.
  for (const char* reply : {"[]", R"([{"revoked_at":null}])"}) {
    connect(account);
    {
      MutexLock lock(shared.mutex);
      shared.linkError.reset();
      shared.seenAtMs = 7;
    }
    http.then([&, reply](const HttpRequest&) -> Result<HttpResponse> {
      connect(other);
      return HttpResponse{200, reply};
    });
    heartbeat();
    EXPECT_EQ(liveAccount(), other) << reply;
    EXPECT_FALSE(linkError()) << reply;
    MutexLock lock(shared.mutex);
    EXPECT_EQ(shared.seenAtMs, 7) << reply;
  }
}

TEST_F(UpkeepTest, RevocationLogsOutEvenWhenMarkingTheRowFails) {
  for (bool marked : {true, false}) {
    http.reset();
    if (marked) {
      http.reply(204);
    } else {
      http.fail("Connection reset by peer");
    }
    http.reply(204);
    revokeDevice(http.transport(), account, "0a1b2c3d", clock.nowMs);
    std::vector<HttpRequest> sent = http.requests();
    ASSERT_EQ(sent.size(), 2u) << marked;
    EXPECT_EQ(sent[0].method, "PATCH");
    EXPECT_EQ(sent[0].url, "https://backend.test/rest/v1/devices?id=eq.0a1b2c3d");
    EXPECT_EQ(headerOf(sent[0], "Prefer"), "");
    EXPECT_EQ(sent[0].body, R"({"revoked_at":")" + rfc3339Auto(clock.nowMs) + R"("})");
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].url, "https://backend.test/auth/v1/logout?scope=local");
    EXPECT_EQ(headerOf(sent[1], "Authorization"), "Bearer access-1");
  }
}

}  // namespace
}  // namespace lumora
