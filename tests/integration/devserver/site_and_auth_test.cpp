#include <gtest/gtest.h>

#include "support/devserver_fixture.h"

namespace lumora::testing {
namespace {

constexpr const char* kCode = "0123456789abcdef0123456789abcdef";
// 32 bytes in URL-safe base64 without padding.
constexpr const char* kSecret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

class SiteAndAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset();
    user = server.createUser("ann@example.com");
  }

  HttpReply claim(const std::string& code = kCode, const std::string& device = "0a1b2c3d") {
    Json body = {{"code", code}, {"deviceId", device}, {"platform", "linux"}};
    return server.request("POST", "/api/devices/claim", {}, dumpCompact(body));
  }
  HttpReply auth(const std::string& path, const Json& body, HttpHeaders extra = {}) {
    extra.emplace_back("apikey", server.anonKey());
    return server.request("POST", "/auth/v1/" + path, extra, body.is_null() ? "" : dumpCompact(body));
  }

  DevServer& server = DevServer::shared();
  DevUser user;
};

TEST_F(SiteAndAuth, ConfigurationNamesThisServerAsTheBackend) {
  HttpReply reply = server.request("GET", "/api/devices/config");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, dumpCompact({{"key", server.anonKey()}, {"url", server.siteUrl()}}));
}

TEST_F(SiteAndAuth, ConfirmedClaimSignsTheDeviceInOnce) {
  HttpReply pending = claim();
  EXPECT_EQ(pending.status, 202);
  server.confirmLink(user.id, kCode, kSecret);

  HttpReply confirmed = claim();
  ASSERT_EQ(confirmed.status, 200);
  Json body = *confirmed.json();
  EXPECT_EQ(body["status"], "ok");
  ASSERT_TRUE(body["tokenHash"].is_string());
  EXPECT_TRUE(body["wrappedKey"].get<std::string>().starts_with("enc1:"));
  // The site makes the device's row for the user; the program only ever updates it.
  Json devices = server.rows("devices", user.id);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["id"], "0a1b2c3d");

  HttpReply wrongType = auth("verify", {{"token_hash", body["tokenHash"]}, {"type", "recovery"}});
  EXPECT_EQ(wrongType.status, 400);
  HttpReply signedIn = auth("verify", {{"token_hash", body["tokenHash"]}, {"type", "magiclink"}});
  ASSERT_EQ(signedIn.status, 200);
  Json session = *signedIn.json();
  EXPECT_EQ(session["user"]["id"], user.id);
  EXPECT_EQ(session["user"]["email"], "ann@example.com");
  EXPECT_EQ(session["expires_in"], 3600);
  EXPECT_EQ(server
                .request("GET", "/rest/v1/devices?select=id",
                         server.restHeaders(session["access_token"].get<std::string>()))
                .status,
            200);

  EXPECT_EQ(auth("verify", {{"token_hash", body["tokenHash"]}, {"type", "email"}}).status, 403);
  EXPECT_EQ(claim().status, 410);
}

TEST_F(SiteAndAuth, ClaimsOfAnotherDeviceOrWithBadInputAreRefused) {
  EXPECT_EQ(claim().status, 202);
  EXPECT_EQ(claim(kCode, "ffffffff").status, 409);
  for (const char* body :
       {"", "[]", R"({"code":"XYZ","deviceId":"a"})", R"({"code":"0123456789abcdef0123456789abcdef"})",
        R"({"code":"0123456789abcdef0123456789abcde'","deviceId":"a"})"}) {
    EXPECT_EQ(server.request("POST", "/api/devices/claim", {}, body).status, 400) << body;
  }
}

TEST_F(SiteAndAuth, RevokedDeviceConnectedAgainIsNoLongerRevoked) {
  server.insertRow(user.id, "devices", {{"id", "0a1b2c3d"}, {"revoked_at", "2023-11-14T22:00:00Z"}});
  server.confirmLink(user.id, kCode, kSecret);
  ASSERT_EQ(claim().status, 200);
  EXPECT_EQ(server.rows("devices", user.id)[0]["revoked_at"], nullptr);
}

TEST_F(SiteAndAuth, RefreshRotatesTokensAndLogoutEndsTheSession) {
  DevSession session = server.signIn(user.id);
  HttpReply refreshed = auth("token?grant_type=refresh_token", {{"refresh_token", session.refreshToken}});
  ASSERT_EQ(refreshed.status, 200);
  Json renewed = *refreshed.json();
  std::string access = renewed["access_token"].get<std::string>();
  EXPECT_NE(access, session.accessToken);
  EXPECT_NE(renewed["refresh_token"], session.refreshToken);
  EXPECT_EQ(renewed["expires_in"], 3600);
  EXPECT_EQ(server.request("GET", "/rest/v1/goals", server.restHeaders(session.accessToken)).status, 401);

  // A device whose reply got lost may repeat the refresh it just made.
  EXPECT_EQ(auth("token?grant_type=refresh_token", {{"refresh_token", session.refreshToken}}).status, 200);
  EXPECT_EQ(auth("token?grant_type=refresh_token", {{"refresh_token", "made-up"}}).status, 400);
  EXPECT_EQ(auth("token?grant_type=password", {{"refresh_token", session.refreshToken}}).status, 400);
  EXPECT_EQ(server
                .request("POST", "/auth/v1/token?grant_type=refresh_token", {},
                         dumpCompact({{"refresh_token", session.refreshToken}}))
                .status,
            401);

  DevSession other = server.signIn(user.id);
  EXPECT_EQ(auth("logout?scope=local", nullptr, {{"Authorization", "Bearer " + other.accessToken}}).status,
            204);
  EXPECT_EQ(server.request("GET", "/rest/v1/goals", server.restHeaders(other.accessToken)).status, 401);
  EXPECT_EQ(auth("token?grant_type=refresh_token", {{"refresh_token", other.refreshToken}}).status, 400);
}

TEST_F(SiteAndAuth, RecognitionAnswersEveryKeyByGoalWords) {
  std::string token = server.signIn(user.id).accessToken;
  Json goals = Json::array({{{"id", "g-es"}, {"name", "Spanish"}, {"description", "Learning the language"}},
                            {{"id", "g-apollo"}, {"name", "Apollo"}, {"description", nullptr}},
                            {{"id", "g-ru"}, {"name", "Диплом"}, {"description", "Курсовая по физике"}}});
  auto item = [](std::string key, std::string app, Json site, std::string title, Json timerGoal = nullptr) {
    return Json{{"key", key},
                {"app", app},
                {"site", site},
                {"channel", nullptr},
                {"title", title},
                {"file", Json::array()},
                {"timerGoal", timerGoal}};
  };
  Json items = Json::array({item("page:a", "chrome", "duolingo.com", "Spanish lesson 4"),
                            item("page:b", "code", nullptr, "apollo/main.cpp - Visual Studio Code"),
                            item("page:c", "winword", nullptr, "ДИПЛОМ глава 2.docx"),
                            item("page:d", "chrome", "news.example", "Weather today"),
                            item("page:e", "chrome", "news.example", "Weather today", "g-apollo"),
                            item("page:f", "chrome", nullptr, "Apollo Spanish edition")});
  HttpReply reply = server.request("POST", "/api/recognize", {{"Authorization", "Bearer " + token}},
                                   dumpCompact({{"goals", goals}, {"items", items}}));
  ASSERT_EQ(reply.status, 200);
  Json expected = Json::array();
  for (auto [key, goal] : std::vector<std::pair<std::string, std::string>>{{"page:a", "g-es"},
                                                                           {"page:b", "g-apollo"},
                                                                           {"page:c", "g-ru"},
                                                                           {"page:d", "unsure"},
                                                                           {"page:e", "g-apollo"},
                                                                           {"page:f", "unsure"}}) {
    expected.push_back({{"goal", goal}, {"key", key}});
  }
  EXPECT_EQ(*reply.json(), Json({{"answers", expected}}));

  EXPECT_EQ(
      server.request("POST", "/api/recognize", {}, dumpCompact({{"goals", goals}, {"items", items}})).status,
      401);
  EXPECT_EQ(server.request("POST", "/api/recognize", {{"Authorization", "Bearer " + token}}, "{\"goals\":1}")
                .status,
            400);
}

TEST_F(SiteAndAuth, PagesAreServedInBothLanguages) {
  for (const char* path :
       {"/", "/en/connect", "/ru/connect", "/assets/connect.js", "/assets/link-constants.js"}) {
    HttpReply reply = server.request("GET", path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_FALSE(reply.body.empty()) << path;
  }
  EXPECT_EQ(server.request("GET", "/assets/../schema.sql").status, 404);
  EXPECT_EQ(server.request("GET", "/de/connect").status, 404);
}

}  // namespace
}  // namespace lumora::testing
