#include "account/connect_steps.h"

#include <gtest/gtest.h>

#include "account/backend_client.h"
#include "account/field_encryption.h"
#include "platform/system.h"
#include "support/fake_clock.h"
#include "support/scripted_http.h"
#include "support/temp_dir.h"
#include "util/base64.h"

// The link step against a scripted site and backend: the claim, the configuration and the
// sign-in as they are sent, and where each kind of trouble stops the step.
namespace lumora {
namespace {

using testing::headerOf;
using testing::ScriptedHttp;

const std::vector<uint8_t> kDataKey(32, 0x11);

class ConnectStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shared.accountPath = dir.path() / "account.bin";
    MutexLock lock(shared.mutex);
    shared.link = link;
    shared.seenAtMs = 123;
  }

  void poll() { poll(link); }
  void poll(const PendingLink& polled) {
    pollLink(http.transport(), shared, polled, "0a1b2c3d", clock.function(),
             [this](const std::string& address) { opened.push_back(address); });
  }
  // A link whose address the browser has: the site answered its first claim.
  static PendingLink openedLink(int64_t nowMs) {
    PendingLink made = makeLink(nowMs);
    made.address = "https://site.test/en/connect#c=" + made.code + "&s=" + made.secret;
    made.opened = true;
    return made;
  }
  // The claim's reply once the user confirmed the link on the site.
  std::string confirmed(const std::string& wrappedKey) const {
    return sortedCompactJson(Json{{"status", "ok"}, {"tokenHash", "hash-1"}, {"wrappedKey", wrappedKey}});
  }
  std::string wrapped() const {
    return encryptField(*linkWrappingKey(link.secret, link.code), base64Encode(kDataKey),
                        wrappedKeyAssociatedData(link.code))
        .value();
  }
  static std::string configuration(const std::string& url) {
    return sortedCompactJson(Json{{"url", url}, {"key", "anon"}});
  }
  static std::string session() {
    return R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":600,)"
           R"("user":{"id":"u1","email":"ann@example.com"}})";
  }
  std::vector<std::string> verifyTypes() const {
    std::vector<std::string> types;
    for (const HttpRequest& request : http.requests()) {
      if (request.url.ends_with("/auth/v1/verify"))
        types.push_back((*parseJsonStrict(*request.body))["type"].get<std::string>());
    }
    return types;
  }

  testing::ScopedEnv site{"LUMORA_SITE_URL", "https://site.test/"};
  testing::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumora-test-bus"};
  testing::TempDir dir;
  testing::FakeClock clock;
  ScriptedHttp http;
  SharedState shared;
  const PendingLink link = openedLink(clock.nowMs);
  std::vector<std::string> opened;
};

// The browser gets the address only once the site has bound the code to this device, and only
// once; a refusal ends the link with a reason the window shows.
TEST_F(ConnectStepsTest, FirstClaimDecidesWhetherTheAddressIsOpened) {
  struct Case {
    const char* what;
    Result<HttpResponse> reply;
    bool opens;
    bool pending;
  };
  const Case cases[] = {
      {"not yet", HttpResponse{202, R"({"status":"pending"})"}, true, true},
      {"not ok yet", HttpResponse{200, R"({"status":"pending"})"}, true, true},
      {"unreachable", failure(std::string("Connection refused")), false, true},
      {"server error", HttpResponse{503, ""}, false, true},
      {"another device's code", HttpResponse{409, R"({"error":"this link belongs to another device"})"},
       false, false},
      {"used or expired on the site", HttpResponse{410, ""}, false, false},
  };
  for (const Case& c : cases) {
    PendingLink fresh = openedLink(clock.nowMs);
    fresh.opened = false;
    {
      MutexLock lock(shared.mutex);
      shared.link = fresh;
      shared.linkError.reset();
    }
    opened.clear();
    http.reset();
    http.always([&](const HttpRequest&) { return c.reply; });
    poll(fresh);
    poll(fresh);  // the pass after, on the copy it took before the first pass changed the link
    EXPECT_EQ(opened, c.opens ? std::vector<std::string>{fresh.address} : std::vector<std::string>{})
        << c.what;
    MutexLock lock(shared.mutex);
    EXPECT_EQ(static_cast<bool>(shared.link), c.pending) << c.what;
    if (shared.link) {
      EXPECT_EQ(shared.link->opened, c.opens) << c.what;
    }
    EXPECT_EQ(shared.linkError, c.pending ? std::nullopt : std::optional<std::string>(kLinkRefused))
        << c.what;
  }

  // Cancelled while its claim was on the way: the browser never sees it.
  PendingLink fresh = openedLink(clock.nowMs);
  fresh.opened = false;
  {
    MutexLock lock(shared.mutex);
    shared.link = fresh;
  }
  opened.clear();
  http.reset();
  http.then([&](const HttpRequest&) -> Result<HttpResponse> {
    MutexLock lock(shared.mutex);
    shared.link.reset();
    return HttpResponse{202, ""};
  });
  poll(fresh);
  EXPECT_TRUE(opened.empty());
}

TEST_F(ConnectStepsTest, ConfirmedLinkSignsInWithTheSitesBackend) {
  http.reply(200, confirmed(wrapped()));
  http.reply(200, configuration("https://backend.test//"));
  http.reply(200, session());
  poll();

  std::vector<HttpRequest> sent = http.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://site.test/api/devices/claim");
  EXPECT_EQ(sent[0].body, R"({"code":")" + link.code + R"(","deviceId":"0a1b2c3d","platform":")" +
                              std::string(platformName()) + R"("})");
  EXPECT_EQ(headerOf(sent[0], "Content-Type"), "application/json");
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].url, "https://site.test/api/devices/config");
  EXPECT_FALSE(sent[1].body);
  EXPECT_EQ(sent[2].url, "https://backend.test/auth/v1/verify");
  EXPECT_EQ(headerOf(sent[2], "apikey"), "anon");
  EXPECT_EQ(sent[2].body, R"({"token_hash":"hash-1","type":"magiclink"})");

  MutexLock lock(shared.mutex);
  ASSERT_TRUE(shared.account);
  const Account& account = *shared.account;
  EXPECT_EQ(account.url, "https://backend.test");
  EXPECT_EQ(account.anonKey, "anon");
  EXPECT_EQ(account.userId, "u1");
  EXPECT_EQ(account.email, "ann@example.com");
  EXPECT_EQ(account.accessToken, "access-1");
  EXPECT_EQ(account.refreshToken, "refresh-1");
  EXPECT_EQ(account.expiresAtMs, clock.nowMs + 600000);
  EXPECT_EQ(decodeAccountKey(account.key), kDataKey);
  EXPECT_FALSE(shared.link);
  EXPECT_FALSE(shared.linkError);
  EXPECT_EQ(shared.seenAtMs, 0) << "the new account's first heartbeat carries the name";
}

TEST_F(ConnectStepsTest, SignInRefusedAsMagicLinkTriesEmail) {
  http.reply(200, confirmed(wrapped()));
  http.reply(200, configuration("https://backend.test"));
  http.reply(400, R"({"error":"otp_expired"})");
  http.reply(200, session());
  poll();
  EXPECT_EQ(verifyTypes(), (std::vector<std::string>{"magiclink", "email"}));
  MutexLock lock(shared.mutex);
  ASSERT_TRUE(shared.account);
  EXPECT_EQ(shared.account->email, "ann@example.com");
}

TEST_F(ConnectStepsTest, TroubleOnTheWayStopsThereAndLeavesTheLinkPending) {
  struct Case {
    const char* what;
    std::function<void(ScriptedHttp&)> script;
    std::size_t requests;  // the step stops after this many
  };
  const std::string goodClaim = confirmed(wrapped());
  const std::string goodConfig = configuration("https://backend.test");
  const Case cases[] = {
      {"claim unreachable", [&](ScriptedHttp& h) { h.fail("Connection refused"); }, 1},
      {"not confirmed yet", [&](ScriptedHttp& h) { h.reply(202, R"({"status":"pending"})"); }, 1},
      {"claim not ok", [&](ScriptedHttp& h) { h.reply(200, R"({"status":"pending"})"); }, 1},
      {"claim without the token",
       [&](ScriptedHttp& h) { h.reply(200, R"({"status":"ok","wrappedKey":"x"})"); }, 1},
      {"a wrapped key that does not open",
       [&](ScriptedHttp& h) { h.reply(200, confirmed("enc1:AAAAAAAAAAAAAAAA.AAAA")); }, 1},
      {"configuration unreachable",
       [&](ScriptedHttp& h) {
         h.reply(200, goodClaim);
         h.fail("timed out");
       },
       2},
      {"configuration without a key",
       [&](ScriptedHttp& h) {
         h.reply(200, goodClaim);
         h.reply(200, R"({"url":"https://backend.test"})");
       },
       2},
      {"sign-in unreachable: no second try",
       [&](ScriptedHttp& h) {
         h.reply(200, goodClaim);
         h.reply(200, goodConfig);
         h.fail("Connection reset by peer");
       },
       3},
      {"sign-in refused twice",
       [&](ScriptedHttp& h) {
         h.reply(200, goodClaim);
         h.reply(200, goodConfig);
         h.reply(403);
         h.reply(403);
       },
       4},
      {"signed in without a token",
       [&](ScriptedHttp& h) {
         h.reply(200, goodClaim);
         h.reply(200, goodConfig);
         h.reply(200, R"({"user":{"id":"u1"}})");
         h.reply(200, R"({"user":{"id":"u1"}})");
       },
       4},
  };
  for (const Case& c : cases) {
    http.reset();
    c.script(http);
    poll();
    EXPECT_EQ(http.requests().size(), c.requests) << c.what;
    MutexLock lock(shared.mutex);
    EXPECT_FALSE(shared.account) << c.what;
    EXPECT_EQ(shared.link, link) << c.what;
    EXPECT_FALSE(shared.linkError) << c.what;
  }
}

}  // namespace
}  // namespace lumora
