#include <gtest/gtest.h>

#include "support/devserver_fixture.h"

namespace lumora::testing {
namespace {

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
  EXPECT_EQ(rest("POST", "goals", R"([{"id":"g"}])").status, 201);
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
  EXPECT_EQ(rest("POST", "activity?on_conflict=user_id,id", R"([{"id":"a","channel":"enc1:x"}])",
                 "resolution=merge-duplicates")
                .status,
            400);
  EXPECT_EQ(rest("POST", "activity?on_conflict=user_id,id", R"([{"id":"a","channel":"enc1:x"}])",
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
                 R"({"last_seen_at":"2023-11-14T22:13:20Z","watching":true})", "return=representation")
                .status,
            400);
  HttpReply plain = rest("PATCH", "devices?id=eq.0a1b2c3d", R"({"last_seen_at":"2023-11-14T22:13:20Z"})",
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
    EXPECT_NE(rest("PATCH", "goals?" + filter, R"({"name":"pwned"})").status, 500) << filter;
  }
  for (std::string column : {"id;DROP%20TABLE%20goals", "id%22%20OR%201%3D1--", "name)%20OR%20(1"}) {
    EXPECT_EQ(rest("GET", "goals?select=" + column).status, 400) << column;
    EXPECT_EQ(rest("GET", "goals?" + column + "=eq.x").status, 400) << column;
    EXPECT_EQ(rest("GET", "goals?order=" + column).status, 400) << column;
  }
  EXPECT_EQ(rest("GET", "goals;DROP%20TABLE%20goals?select=id").status, 400);

  const std::string hostileName = "Robert'); DROP TABLE goals; -- \"\\ $1 %s";
  Json row = {{"id", "x'); DELETE FROM goals; --"}, {"name", hostileName}, {"sort_order", 1}};
  EXPECT_EQ(rest("POST", "goals?on_conflict=user_id,id", dumpCompact(Json::array({row})),
                 "resolution=merge-duplicates")
                .status,
            201);
  EXPECT_EQ(rest("POST", "goals", R"([{"id":"y","sort_order":"1; DROP TABLE goals"}])").status, 400);

  Json bob = server.rows("goals", other.id);
  ASSERT_EQ(bob.size(), 1u);
  EXPECT_EQ(bob[0]["name"], "Bob's");
  Json ann = server.rows("goals", user.id);
  ASSERT_EQ(ann.size(), 2u);
  EXPECT_EQ(ann[0]["name"], "Ann's");
  EXPECT_EQ(ann[1]["id"], "x'); DELETE FROM goals; --");
  EXPECT_EQ(ann[1]["name"], hostileName);
}

TEST_F(FaultsAndHostileInput, RequestLogKeepsRequestsButNoSecrets) {
  server.clearRequestLog();
  rest("POST", "goals", R"([{"id":"g"}])", "resolution=merge-duplicates");
  server.rows("goals");
  Json log = server.requestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/rest/v1/goals");
  EXPECT_EQ(log[0]["body"], R"([{"id":"g"}])");
  EXPECT_EQ(log[0]["status"], 201);
  EXPECT_EQ(log[0]["headers"]["Prefer"], "resolution=merge-duplicates");
  std::string text = dumpCompact(log);
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(text.find(server.anonKey()), std::string::npos);
  EXPECT_NE(text.find("Bearer [redacted]"), std::string::npos);
}

}  // namespace
}  // namespace lumora::testing
