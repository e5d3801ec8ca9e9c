#include <gtest/gtest.h>

#include "support/devserver_fixture.h"

namespace lumora::testing {
namespace {

// A fresh server state with one signed-in user per test.
class TableInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset();
    user = server.createUser("ann@example.com");
    token = server.signIn(user.id).accessToken;
  }

  HttpReply get(const std::string& path) {
    return server.request("GET", "/rest/v1/" + path, server.restHeaders(token));
  }
  HttpReply send(const std::string& method, const std::string& path, const Json& body,
                 const std::string& prefer = "") {
    HttpHeaders headers = server.restHeaders(token);
    if (!prefer.empty()) headers.emplace_back("Prefer", prefer);
    return server.request(method, "/rest/v1/" + path, headers, dumpCompact(body));
  }
  Json rowsOf(const std::string& path) { return get(path).json().value_or(nullptr); }

  DevServer& server = DevServer::shared();
  DevUser user;
  std::string token;
};

TEST_F(TableInterface, RepeatedMergeUpsertKeepsOneRowWithTheLatestMembers) {
  Json row = {{"id", "dev1-1700000000000"},
              {"app", "enc1:a"},
              {"started_at", "2023-11-14T22:13:20.000Z"},
              {"ended_at", "2023-11-14T22:14:20.000Z"},
              {"deleted_at", nullptr}};
  EXPECT_EQ(send("POST", "activity?on_conflict=user_id,id", Json::array({row}), "resolution=merge-duplicates")
                .status,
            201);
  row["ended_at"] = "2023-11-14T22:15:20.123Z";
  HttpReply again =
      send("POST", "activity?on_conflict=user_id,id", Json::array({row}), "resolution=merge-duplicates");
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body, "");

  Json stored = rowsOf("activity?select=id,ended_at,app,user_id");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["ended_at"], "2023-11-14T22:15:20.123+00:00");
  EXPECT_EQ(stored[0]["app"], "enc1:a");
  EXPECT_EQ(stored[0]["user_id"], user.id);
}

TEST_F(TableInterface, IgnoreDuplicatesLeavesTheFirstRowAndSucceeds) {
  Json first = {{"id", "auto-dev1-1000"},
                {"goal_id", "g1"},
                {"ended_at", "2023-11-14T22:00:00.000Z"},
                {"source", "auto"}};
  Json second = first;
  second["ended_at"] = "2023-11-14T23:00:00.000Z";
  EXPECT_EQ(
      send("POST", "sessions?on_conflict=user_id,id", Json::array({first}), "resolution=ignore-duplicates")
          .status,
      201);
  EXPECT_EQ(
      send("POST", "sessions?on_conflict=user_id,id", Json::array({second}), "resolution=ignore-duplicates")
          .status,
      201);
  Json stored = rowsOf("sessions?select=id,ended_at");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["ended_at"], "2023-11-14T22:00:00+00:00");
}

TEST_F(TableInterface, PlainInsertOfAnExistingIdIsAConflict) {
  Json row = {{"id", "r1"}, {"kind", "app"}};
  EXPECT_EQ(send("POST", "activity_rules", Json::array({row})).status, 201);
  HttpReply again = send("POST", "activity_rules", Json::array({row}));
  EXPECT_EQ(again.status, 409);
  EXPECT_TRUE(again.json().has_value());
}

// The extend request of a goal session changes the row only while it still ends where the device
// left it and is not deleted.
TEST_F(TableInterface, GuardedSessionPatchOnlyChangesAnUnmovedLiveSession) {
  server.insertRow(user.id, "sessions",
                   {{"id", "auto-d-1"},
                    {"goal_id", "g"},
                    {"started_at", "2023-11-14T22:00:00.000Z"},
                    {"ended_at", "2023-11-14T22:05:00.000Z"},
                    {"source", "auto"}});
  const std::string guard =
      "sessions?id=eq.auto-d-1&ended_at=eq.2023-11-14T22%3A05%3A00.000Z&deleted_at=is.null";
  Json extend = {{"ended_at", "2023-11-14T22:06:00.000Z"}, {"updated_at", "2023-11-14T22:06:01.000Z"}};

  HttpReply moved =
      send("PATCH", "sessions?id=eq.auto-d-1&ended_at=eq.2023-11-14T22%3A04%3A00.000Z&deleted_at=is.null",
           extend, "return=representation");
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.json(), Json::array());

  HttpReply extended = send("PATCH", guard, extend, "return=representation");
  ASSERT_EQ(extended.status, 200);
  ASSERT_EQ(extended.json()->size(), 1u);
  EXPECT_EQ((*extended.json())[0]["ended_at"], "2023-11-14T22:06:00+00:00");

  server.updateRow(user.id, "sessions", "auto-d-1",
                   {{"ended_at", "2023-11-14T22:05:00.000Z"}, {"deleted_at", "2023-11-14T22:07:00.000Z"}});
  HttpReply deleted = send("PATCH", guard, extend, "return=representation");
  EXPECT_EQ(deleted.json(), Json::array());
  EXPECT_EQ(server.rows("sessions", user.id)[0]["ended_at"], "2023-11-14T22:05:00+00:00");
}

TEST_F(TableInterface, FiltersOrderAndLimitSelectTheRightRows) {
  for (auto [id, ended] : std::vector<std::pair<std::string, Json>>{
           {"s1", nullptr}, {"s2", "2023-11-14T22:00:00.000Z"}, {"s3", "2023-11-14T23:00:00.000Z"}}) {
    server.insertRow(user.id, "sessions",
                     {{"id", id},
                      {"goal_id", id == "s2" ? "other" : "g"},
                      {"source", "timer"},
                      {"started_at", "2023-11-14T21:00:00.000Z"},
                      {"ended_at", ended}});
  }
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"or=(ended_at.is.null,ended_at.gt.2023-11-14T22%3A30%3A00.000%2B00%3A00)&order=id.asc", {"s1", "s3"}},
      {"ended_at=is.null", {"s1"}},
      {"goal_id=neq.other&order=id.desc", {"s3", "s1"}},
      {"ended_at=lt.2023-11-14T22%3A30%3A00Z", {"s2"}},
      {"source=eq.timer&order=id.desc&limit=1", {"s3"}},
      {"started_at=lt.2023-11-14T21%3A00%3A00Z", {}},
  };
  for (const Case& c : cases) {
    Json rows = rowsOf("sessions?select=id&" + c.query);
    std::vector<std::string> ids;
    for (const Json& row : rows) ids.push_back(row["id"].get<std::string>());
    EXPECT_EQ(ids, c.ids) << c.query;
  }
}

TEST_F(TableInterface, HeartbeatPatchReturnsTheDeviceRowOrNothing) {
  server.insertRow(user.id, "devices", {{"id", "0a1b2c3d"}, {"platform", "linux"}});
  Json beat = {{"last_seen_at", "2023-11-14T22:13:20.123+00:00"}, {"watching", false}, {"goal_id", nullptr}};
  HttpReply known = send("PATCH", "devices?id=eq.0a1b2c3d", beat, "return=representation");
  ASSERT_EQ(known.status, 200);
  ASSERT_EQ(known.json()->size(), 1u);
  EXPECT_EQ((*known.json())[0]["last_seen_at"], "2023-11-14T22:13:20.123+00:00");
  EXPECT_EQ((*known.json())[0]["revoked_at"], nullptr);

  HttpReply unknown = send("PATCH", "devices?id=eq.ffffffff", beat, "return=representation");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.json(), Json::array());

  HttpReply quiet = send("PATCH", "devices?id=eq.0a1b2c3d", {{"revoked_at", "2023-11-14T22:20:00Z"}});
  EXPECT_EQ(quiet.status, 204);
  EXPECT_EQ(server.rows("devices", user.id)[0]["revoked_at"], "2023-11-14T22:20:00+00:00");
}

TEST_F(TableInterface, RowsBelongToTheTokensUserOnly) {
  DevUser other = server.createUser("bob@example.com");
  server.insertRow(other.id, "goals", {{"id", "g1"}, {"name", "Bob's goal"}});
  EXPECT_EQ(rowsOf("goals?select=id"), Json::array());

  // The same id belongs to each user separately; a PATCH never reaches the other user's row.
  EXPECT_EQ(send("POST", "goals?on_conflict=user_id,id", Json::array({{{"id", "g1"}, {"name", "mine"}}}),
                 "resolution=merge-duplicates")
                .status,
            201);
  EXPECT_EQ(send("PATCH", "goals?id=eq.g1", {{"name", "changed"}}).status, 204);
  EXPECT_EQ(server.rows("goals", other.id)[0]["name"], "Bob's goal");
  EXPECT_EQ(server.rows("goals", user.id)[0]["name"], "changed");

  HttpReply claimOther = send("POST", "goals", Json::array({{{"id", "g2"}, {"user_id", other.id}}}),
                              "resolution=merge-duplicates");
  EXPECT_EQ(claimOther.status, 403);
  EXPECT_EQ(server.rows("goals", other.id).size(), 1u);
}

TEST_F(TableInterface, RequestsWithoutAValidKeyOrTokenAreRefused) {
  DevSession session = server.signIn(user.id);
  server.setTokenLifetime(0);
  std::string expired = server.signIn(user.id).accessToken;
  struct Case {
    std::string name;
    HttpHeaders headers;
  };
  const std::vector<Case> cases = {
      {"wrong token", server.restHeaders("not-a-token")},
      {"expired token", server.restHeaders(expired)},
      {"no token", {{"apikey", server.anonKey()}}},
      {"wrong key", {{"apikey", "wrong"}, {"Authorization", "Bearer " + session.accessToken}}},
      {"no key", {{"Authorization", "Bearer " + session.accessToken}}},
  };
  for (const Case& c : cases) {
    HttpReply reply = server.request("GET", "/rest/v1/goals?select=id", c.headers);
    EXPECT_EQ(reply.status, 401) << c.name;
    EXPECT_TRUE(reply.json().has_value()) << c.name;
  }
  EXPECT_EQ(server.request("GET", "/rest/v1/goals?select=id", server.restHeaders(session.accessToken)).status,
            200);
}

TEST_F(TableInterface, MalformedRequestsGiveJsonErrors) {
  struct Case {
    std::string method;
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "users?select=*", ""},
      {"GET", "auth_sessions?select=*", ""},
      {"GET", "goals?select=id,password", ""},
      {"GET", "goals?colour=eq.red", ""},
      {"GET", "goals?id=like.g*", ""},
      {"GET", "goals?id=eq", ""},
      {"GET", "goals?id=is.true", ""},
      {"GET", "goals?or=(id.eq.a,id.ilike.b)", ""},
      {"GET", "goals?or=id.eq.a", ""},
      {"GET", "goals?order=sort_order.sideways", ""},
      {"GET", "goals?limit=-1", ""},
      {"GET", "goals?limit=ten", ""},
      {"GET", "goals?select=id&select=name", ""},
      {"GET", "goals?id=eq.%zz", ""},
      {"GET", "goals?sort_order=eq.first", ""},
      {"GET", "sessions?started_at=lt.half%20past%20ten", ""},
      {"POST", "goals", "not json"},
      {"POST", "goals", "[1]"},
      {"POST", "goals", R"([{"id":"g","colour":"red"}])"},
      {"POST", "goals", R"([{"id":"g","name":{"a":1}}])"},
      {"POST", "goals?on_conflict=id", R"([{"id":"g"}])"},
      {"POST", "goals?id=eq.g", R"([{"id":"g"}])"},
      {"PATCH", "goals?id=eq.g", "[]"},
      {"PATCH", "goals?id=eq.g", R"({"colour":"red"})"},
  };
  for (const Case& c : cases) {
    HttpHeaders headers = server.restHeaders(token);
    headers.emplace_back("Prefer", "resolution=merge-duplicates");
    HttpReply reply = server.request(c.method, "/rest/v1/" + c.path, headers, c.body);
    EXPECT_EQ(reply.status, 400) << c.method << " " << c.path << " " << c.body << ": " << reply.body;
    auto json = reply.json();
    EXPECT_TRUE(json && json->contains("message")) << c.path;
  }
}

}  // namespace
}  // namespace lumora::testing
