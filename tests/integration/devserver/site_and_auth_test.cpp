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
    return server.request("POST", "/api/devices/claim", {}, contractJson(body));
  }
  HttpReply auth(const std::string& path, const Json& body, HttpHeaders extra = {}) {
    extra.emplace_back("apikey", server.anonKey());
    return server.request("POST", "/auth/v1/" + path, extra, body.is_null() ? "" : contractJson(body));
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
                         contractJson({{"refresh_token", session.refreshToken}}))
                .status,
            401);

  DevSession other = server.signIn(user.id);
  EXPECT_EQ(auth("logout?scope=local", nullptr, {{"Authorization", "Bearer " + other.accessToken}}).status,
            204);
  EXPECT_EQ(server.request("GET", "/rest/v1/goals", server.restHeaders(other.accessToken)).status, 401);
  EXPECT_EQ(auth("token?grant_type=refresh_token", {{"refresh_token", other.refreshToken}}).status, 400);
}

// A user signed out on one computer stays signed in on the others: the program logs out with
// "scope=local", and only that ends no more than its own session.
TEST_F(SiteAndAuth, LogoutEndsTheSessionsItsScopeNames) {
  struct Case {
    std::string query;
    std::vector<bool> alive;  // the session logged out with, then two others of the same user
  };
  const std::vector<Case> cases = {
      {"?scope=local", {false, true, true}},
      {"?scope=others", {true, false, false}},
      {"?scope=global", {false, false, false}},
      {"", {false, false, false}},
  };
  DevUser other = server.createUser("bob@example.com");
  std::string bobs = server.signIn(other.id).accessToken;
  for (const Case& c : cases) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 3; ++i) tokens.push_back(server.signIn(user.id).accessToken);
    EXPECT_EQ(auth("logout" + c.query, nullptr, {{"Authorization", "Bearer " + tokens[0]}}).status, 204)
        << c.query;
    for (size_t i = 0; i < tokens.size(); ++i) {
      int status = server.request("GET", "/rest/v1/goals?select=id", server.restHeaders(tokens[i])).status;
      EXPECT_EQ(status, c.alive[i] ? 200 : 401) << c.query << " session " << i;
    }
  }
  EXPECT_EQ(server.request("GET", "/rest/v1/goals?select=id", server.restHeaders(bobs)).status, 200);
  std::string spare = server.signIn(user.id).accessToken;
  EXPECT_EQ(auth("logout?scope=everything", nullptr, {{"Authorization", "Bearer " + spare}}).status, 400);
  EXPECT_EQ(server.request("GET", "/rest/v1/goals?select=id", server.restHeaders(spare)).status, 200);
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
                            // Unsure even when taught: substituting the timer's goal is the device's part.
                            item("page:e", "chrome", "news.example", "Weather today", "g-apollo"),
                            item("page:f", "chrome", nullptr, "Apollo Spanish edition")});
  HttpReply reply = server.request("POST", "/api/recognize", {{"Authorization", "Bearer " + token}},
                                   contractJson({{"goals", goals}, {"items", items}}));
  ASSERT_EQ(reply.status, 200);
  Json expected = Json::array();
  for (auto [key, goal] : std::vector<std::pair<std::string, std::string>>{{"page:a", "g-es"},
                                                                           {"page:b", "g-apollo"},
                                                                           {"page:c", "g-ru"},
                                                                           {"page:d", "unsure"},
                                                                           {"page:e", "unsure"},
                                                                           {"page:f", "unsure"}}) {
    expected.push_back({{"goal", goal}, {"key", key}});
  }
  EXPECT_EQ(*reply.json(), Json({{"answers", expected}}));

  EXPECT_EQ(
      server.request("POST", "/api/recognize", {}, contractJson({{"goals", goals}, {"items", items}})).status,
      401);
  EXPECT_EQ(server.request("POST", "/api/recognize", {{"Authorization", "Bearer " + token}}, "{\"goals\":1}")
                .status,
            400);
}

// The site and auth requests of the program have fixed bodies; anything else is refused, and
// nothing of it is used.
TEST_F(SiteAndAuth, BodiesTheProgramNeverSendsAreRefused) {
  DevSession session = server.signIn(user.id);
  const std::string bearer = "Bearer " + session.accessToken;
  const Json goal = {{"description", nullptr}, {"id", "g1"}, {"name", "Spanish"}};
  const Json item = {{"app", "chrome"},          {"channel", nullptr}, {"file", Json::array()},
                     {"key", "page:chrome:a"},   {"site", nullptr},    {"timerGoal", nullptr},
                     {"title", "Spanish lesson"}};
  auto recognition = [&](const Json& goals, const Json& items) {
    return contractJson({{"goals", goals}, {"items", items}});
  };
  auto changed = [](Json object, const std::string& name, Json value) {
    if (value.is_discarded()) {
      object.erase(name);
    } else {
      object[name] = std::move(value);
    }
    return object;
  };
  const Json gone = Json(Json::value_t::discarded);
  Json manyItems = Json::array();
  for (int i = 0; i < 21; ++i) manyItems.push_back(changed(item, "key", "page:chrome:" + std::to_string(i)));
  // "key" before "app": the members as they were added, not in ascending order.
  std::string unsortedItem =
      R"({"goals":[{"description":null,"id":"g1","name":"Spanish"}],"items":[{"key":"page:chrome:a",)"
      R"("app":"chrome","channel":null,"file":[],"site":null,"timerGoal":null,"title":"x"}]})";
  const std::string claim =
      R"({"code":"0123456789abcdef0123456789abcdef","deviceId":"0a1b2c3d","platform":"linux"})";
  struct Case {
    std::string name;
    std::string path;
    HttpHeaders headers;
    std::string body;
  };
  const HttpHeaders key = {{"apikey", server.anonKey()}};
  const HttpHeaders site = {{"Authorization", bearer}};
  const std::vector<Case> cases = {
      {"claim with members out of order",
       "/api/devices/claim",
       {},
       R"({"deviceId":"0a1b2c3d","code":"0123456789abcdef0123456789abcdef","platform":"linux"})"},
      {"claim with a member more",
       "/api/devices/claim",
       {},
       claim.substr(0, claim.size() - 1) + R"(,"secret":"s"})"},
      {"claim without its platform",
       "/api/devices/claim",
       {},
       R"({"code":"0123456789abcdef0123456789abcdef","deviceId":"0a1b2c3d"})"},
      {"claim as a form", "/api/devices/claim", {{"Content-Type", "text/plain"}}, claim},
      {"sign-in with members out of order", "/auth/v1/verify", key, R"({"type":"email","token_hash":"t"})"},
      {"sign-in with a member more", "/auth/v1/verify", key,
       R"({"email":"ann@example.com","token_hash":"t","type":"email"})"},
      {"refresh with the access token",
       "/auth/v1/token?grant_type=refresh_token",
       {{"apikey", server.anonKey()}, {"Authorization", bearer}},
       contractJson({{"refresh_token", session.refreshToken}})},
      {"refresh without Content-Type",
       "/auth/v1/token?grant_type=refresh_token",
       {{"apikey", server.anonKey()}, {"Content-Type", ""}},
       contractJson({{"refresh_token", session.refreshToken}})},
      {"logout with a body",
       "/auth/v1/logout?scope=local",
       {{"apikey", server.anonKey()}, {"Authorization", bearer}},
       "{}"},
      {"recognition with an item out of order", "/api/recognize", site, unsortedItem},
      {"recognition with the backend's key",
       "/api/recognize",
       {{"Authorization", bearer}, {"apikey", server.anonKey()}},
       recognition(Json::array({goal}), Json::array({item}))},
      {"recognition without file names", "/api/recognize", site,
       recognition(Json::array({goal}), Json::array({changed(item, "file", gone)}))},
      {"recognition with a title not cut", "/api/recognize", site,
       recognition(Json::array({goal}), Json::array({changed(item, "title", std::string(301, 'a'))}))},
      {"recognition with a goal name not cut", "/api/recognize", site,
       recognition(Json::array({changed(goal, "name", std::string(301, 'a'))}), Json::array({item}))},
      {"recognition of 21 items", "/api/recognize", site, recognition(Json::array({goal}), manyItems)},
      {"recognition of nothing", "/api/recognize", site, recognition(Json::array({goal}), Json::array())},
      {"recognition without goals", "/api/recognize", site, recognition(Json::array(), Json::array({item}))},
      {"recognition of a key that is no key text", "/api/recognize", site,
       recognition(Json::array({goal}), Json::array({changed(item, "key", "segment:0a1b2c3d-1")}))},
      {"recognition with a number for a site", "/api/recognize", site,
       recognition(Json::array({goal}), Json::array({changed(item, "site", 7)}))},
      {"recognition nested deeper than anything sent", "/api/recognize", site,
       std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const Case& c : cases) {
    HttpReply reply = server.request("POST", c.path, c.headers, c.body);
    EXPECT_EQ(reply.status, 400) << c.name << ": " << reply.body;
    EXPECT_TRUE(reply.json().has_value()) << c.name;
  }
  // Nothing was claimed, and the session is still the one it was.
  EXPECT_EQ(server.links(), Json::array());
  EXPECT_EQ(server.request("GET", "/rest/v1/goals?select=id", server.restHeaders(session.accessToken)).status,
            200);
  HttpReply asked =
      server.request("POST", "/api/recognize", site, recognition(Json::array({goal}), Json::array({item})));
  EXPECT_EQ(asked.status, 200) << asked.body;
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
