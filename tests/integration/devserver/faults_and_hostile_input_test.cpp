#include <gtest/gtest.h>

#include "support/devserver_fixture.h"

namespace lumora::testing {
namespace {

// The body of an upload of one rule row, as the program writes it.
std::string ruleRows(const std::string& id, const std::string& pattern = "enc1:p") {
  return contractJson(Json::array({ruleRow(id, pattern)}));
}

// The body of an upload of one activity row with a channel.
std::string activityRows(const std::string& id, const std::string& channel) {
  Json row = activityRow(id);
  row["channel"] = channel;
  return contractJson(Json::array({row}));
}

class FaultsAndHostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset();
    user = server.createUser("ann@example.com");
    token = server.signIn(user.id).accessToken;
  }
  HttpReply rest(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::string& prefer = "", int timeoutMs = 20000) {
    HttpHeaders headers = server.restHeaders(token);
    if (!prefer.empty()) headers.emplace_back("Prefer", prefer);
    return server.request(method, "/rest/v1/" + path, headers, body, timeoutMs);
  }

  DevServer& server = DevServer::shared();
  DevUser user;
  std::string token;
};

TEST_F(FaultsAndHostileInput, StatusFaultHitsOnlyTheNextMatchingRequests) {
  Fault fault;
  fault.kind = FaultKind::kStatus;
  fault.method = "GET";
  fault.path = "/rest/v1/goals";
  fault.times = 2;
  fault.status = 503;
  server.injectFault(fault);
  EXPECT_EQ(rest("GET", "sessions?select=id").status, 200);
  EXPECT_EQ(
      rest("POST", "activity_rules?on_conflict=user_id,id", ruleRows("r1"), "resolution=merge-duplicates")
          .status,
      201);
  EXPECT_EQ(rest("GET", "goals?select=id").status, 503);
  EXPECT_EQ(rest("GET", "goals?select=id").status, 503);
  EXPECT_EQ(rest("GET", "goals?select=id").status, 200);
}

TEST_F(FaultsAndHostileInput, TransportFaultsReachTheClientAsSuch) {
  Fault drop;
  drop.kind = FaultKind::kDrop;
  drop.path = "/api/devices/claim";
  server.injectFault(drop);
  HttpReply dropped = server.request("POST", "/api/devices/claim", {}, "{}");
  EXPECT_EQ(dropped.status, 0);
  EXPECT_FALSE(dropped.error.empty());

  Fault notJson;
  notJson.kind = FaultKind::kNotJson;
  notJson.path = "/rest/v1/goals";
  server.injectFault(notJson);
  HttpReply html = rest("GET", "goals?select=id");
  EXPECT_EQ(html.status, 200);
  EXPECT_FALSE(html.json().has_value());

  Fault delay;
  delay.kind = FaultKind::kDelay;
  delay.path = "/api/devices/config";
  delay.delayMs = 2000;
  server.injectFault(delay);
  HttpReply late = server.request("GET", "/api/devices/config", {}, "", 200);
  EXPECT_EQ(late.status, 0);
  EXPECT_EQ(server.request("GET", "/api/devices/config").status, 200);
}

TEST_F(FaultsAndHostileInput, SchemaVariantsRefuseTheMissingColumns) {
  Fault goals;
  goals.kind = FaultKind::kSchemaVariant;
  goals.variant = std::string(kGoalsWithoutDescription);
  goals.times = 0;
  server.injectFault(goals);
  EXPECT_EQ(rest("GET",
                 "goals?deleted_at=is.null&archived_at=is.null&select=id,name,color,kind,sort_order,"
                 "description&order=sort_order.asc")
                .status,
            400);
  EXPECT_EQ(rest("GET",
                 "goals?deleted_at=is.null&archived_at=is.null&select=id,name,color,kind,sort_order&"
                 "order=sort_order.asc")
                .status,
            200);
  server.addGoal(user.id, {{"id", "g1"}, {"name", "Read"}, {"description", "books"}});
  Json all = *rest("GET", "goals?select=*").json();
  EXPECT_FALSE(all[0].contains("description"));

  Fault activity;
  activity.kind = FaultKind::kSchemaVariant;
  activity.variant = std::string(kActivityWithoutChannel);
  server.injectFault(activity);
  EXPECT_EQ(rest("POST", "activity?on_conflict=user_id,id", activityRows("a", "enc1:x"),
                 "resolution=merge-duplicates")
                .status,
            400);
  EXPECT_EQ(rest("POST", "activity?on_conflict=user_id,id", activityRows("a", "enc1:x"),
                 "resolution=merge-duplicates")
                .status,
            201);

  Fault devices;
  devices.kind = FaultKind::kSchemaVariant;
  devices.variant = std::string(kDevicesWithoutStatus);
  devices.times = 0;
  server.injectFault(devices);
  server.insertRow(user.id, "devices", {{"id", "0a1b2c3d"}});
  EXPECT_EQ(rest("PATCH", "devices?id=eq.0a1b2c3d",
                 R"({"active_since":null,"goal_id":null,"goal_since":null,"last_active_at":null,)"
                 R"("last_seen_at":"2023-11-14T22:13:20+00:00","watching":true})",
                 "return=representation")
                .status,
            400);
  HttpReply plain = rest("PATCH", "devices?id=eq.0a1b2c3d", R"({"last_seen_at":"2023-11-14T22:13:20+00:00"})",
                         "return=representation");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.json()->size(), 1u);
}

// Quotes, semicolons and SQL in filters and bodies are values and nothing else: they match no
// row, change no row they should not, and every table is still there afterwards.
TEST_F(FaultsAndHostileInput, SqlInFiltersAndBodiesIsOnlyData) {
  DevUser other = server.createUser("bob@example.com");
  server.addGoal(other.id, {{"id", "victim"}, {"name", "Bob's"}});
  server.addGoal(user.id, {{"id", "mine"}, {"name", "Ann's"}});

  const std::vector<std::string> hostileFilters = {
      "id=eq.x'%20OR%20'1'%3D'1",
      "id=eq.mine';%20DROP%20TABLE%20goals;--",
      "id=eq.%22%3B%20DELETE%20FROM%20goals%3B%20--",
      "or=(id.eq.x,id.eq.%22a%22%22)%20OR%201%3D1%20--%22)",
      "name=eq.Ann's%20%2F*",
      "user_id=eq.00000000-0000-0000-0000-000000000000'%20OR%20true--",
  };
  for (const std::string& filter : hostileFilters) {
    HttpReply reply = rest("GET", "goals?select=id,user_id&" + filter);
    if (reply.status == 200) {
      Json rows = reply.json().value_or(Json::array());
      for (const Json& row : rows) EXPECT_EQ(row["user_id"], user.id) << filter;
    } else {
      EXPECT_EQ(reply.status, 400) << filter;
    }
    EXPECT_NE(rest("PATCH", "activity?" + filter,
                   R"({"deleted_at":"2023-11-14T22:20:00.000Z","updated_at":"2023-11-14T22:20:00.000Z"})")
                  .status,
              500)
        << filter;
  }
  for (std::string column : {"id;DROP%20TABLE%20goals", "id%22%20OR%201%3D1--", "name)%20OR%20(1"}) {
    EXPECT_EQ(rest("GET", "goals?select=" + column).status, 400) << column;
    EXPECT_EQ(rest("GET", "goals?" + column + "=eq.x").status, 400) << column;
    EXPECT_EQ(rest("GET", "goals?order=" + column).status, 400) << column;
  }
  EXPECT_EQ(rest("GET", "goals;DROP%20TABLE%20goals?select=id").status, 400);

  const std::string hostilePattern = "enc1:Robert'); DROP TABLE goals; -- \"\\ $1 %s";
  const std::string hostileId = "x'); DELETE FROM goals; --";
  EXPECT_EQ(rest("POST", "activity_rules?on_conflict=user_id,id", ruleRows(hostileId, hostilePattern),
                 "resolution=merge-duplicates")
                .status,
            201);
  EXPECT_EQ(rest("POST", "goals", R"([{"id":"y","sort_order":"1; DROP TABLE goals"}])").status, 400);

  Json bob = server.rows("goals", other.id);
  ASSERT_EQ(bob.size(), 1u);
  EXPECT_EQ(bob[0]["name"], "Bob's");
  Json ann = server.rows("goals", user.id);
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_EQ(ann[0]["name"], "Ann's");
  Json rules = server.rows("activity_rules", user.id);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["id"], hostileId);
  EXPECT_EQ(rules[0]["pattern"], hostilePattern);
}

// No text column can hold NUL, and libpq would cut a text short at one: such a text is refused
// wherever it comes in, never stored as something else.
TEST_F(FaultsAndHostileInput, TextsHoldingNulAreRefused) {
  std::string nul(1, '\0');
  HttpReply row = rest("POST", "activity_rules?on_conflict=user_id,id", ruleRows("r1", "enc1:a" + nul),
                       "resolution=merge-duplicates");
  EXPECT_EQ(row.status, 400) << row.body;
  EXPECT_EQ(rest("POST", "activity_rules?on_conflict=user_id,id",
                 R"([{"deleted_at":null,"goal_id":null,"id":"r\u0000",)"
                 R"("kind":"app","pattern":"enc1:p","updated_at":"2023-11-14T23:00:00.000Z"}])",
                 "resolution=merge-duplicates")
                .status,
            400);
  EXPECT_EQ(rest("GET", "activity_rules?id=eq.r%00").status, 400);
  HttpReply claim = server.request(
      "POST", "/api/devices/claim", {},
      R"({"code":"0123456789abcdef0123456789abcdef","deviceId":"0a1b\u00002c3d","platform":"linux"})");
  EXPECT_EQ(claim.status, 400) << claim.body;
  EXPECT_EQ(server.request("POST", "/api/dev/login", {}, R"({"email":"ann\u0000@example.com"})").status, 400);
  EXPECT_EQ(server.rows("activity_rules", user.id), Json::array());
  EXPECT_EQ(server.links(), Json::array());
}

// A lone surrogate is no character: the backend's JSON columns refuse it, so the stand-in does
// too, escaped or as its raw bytes, wherever a text comes in.
TEST_F(FaultsAndHostileInput, TextsHoldingALoneSurrogateAreRefused) {
  for (const std::string lone : {R"(\ud800)", R"(\udfff)", "\xed\xa0\x80"}) {
    std::string row =
        R"([{"deleted_at":null,"goal_id":")" + lone +
        R"(","id":"r1","kind":"app","pattern":"enc1:p","updated_at":"2023-11-14T23:00:00.000Z"}])";
    HttpReply upload =
        rest("POST", "activity_rules?on_conflict=user_id,id", row, "resolution=merge-duplicates");
    EXPECT_EQ(upload.status, 400) << lone << ": " << upload.body;
    HttpReply claim = server.request(
        "POST", "/api/devices/claim", {},
        R"({"code":"0123456789abcdef0123456789abcdef","deviceId":"0a1b)" + lone + R"(","platform":"linux"})");
    EXPECT_EQ(claim.status, 400) << lone << ": " << claim.body;
  }
  EXPECT_EQ(server.rows("activity_rules", user.id), Json::array());
  EXPECT_EQ(server.links(), Json::array());
}

TEST_F(FaultsAndHostileInput, RequestLogKeepsRequestsButNoSecrets) {
  DevSession session = server.signIn(user.id);
  server.clearRequestLog();
  rest("POST", "activity_rules?on_conflict=user_id,id", ruleRows("r1"), "resolution=merge-duplicates");
  server.rows("activity_rules");
  HttpHeaders auth = {{"apikey", server.anonKey()}};
  HttpReply refreshed = server.request("POST", "/auth/v1/token?grant_type=refresh_token", auth,
                                       contractJson({{"refresh_token", session.refreshToken}}));
  ASSERT_EQ(refreshed.status, 200);
  std::string renewedRefresh = (*refreshed.json())["refresh_token"].get<std::string>();
  server.request("POST", "/auth/v1/verify", auth,
                 contractJson({{"token_hash", "one-time-secret"}, {"type", "email"}}));
  server.request("POST", "/auth/v1/token?grant_type=refresh_token", auth, "refresh_token=" + renewedRefresh,
                 2000);

  Json log = server.requestLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/rest/v1/activity_rules");
  EXPECT_EQ(log[0]["body"], ruleRows("r1"));
  EXPECT_EQ(log[0]["status"], 201);
  EXPECT_EQ(log[0]["headers"]["Prefer"], "resolution=merge-duplicates");
  EXPECT_EQ(log[1]["body"], R"({"refresh_token":"[redacted]"})");
  EXPECT_EQ(log[2]["body"], R"({"token_hash":"[redacted]","type":"email"})");
  std::string text = dumpCompact(log);
  for (const std::string& secret :
       {token, server.anonKey(), session.refreshToken, renewedRefresh, std::string("one-time-secret")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(text.find("Bearer [redacted]"), std::string::npos);
}

}  // namespace
}  // namespace lumora::testing
