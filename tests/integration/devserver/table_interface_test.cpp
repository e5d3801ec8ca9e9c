#include <gtest/gtest.h>

#include "support/devserver_fixture.h"

namespace lumora::testing {
namespace {

// A session row as the program uploads it.
Json sessionRow(const std::string& id, const std::string& goalId, const std::string& startedAt,
                const std::string& endedAt) {
  return {{"ended_at", endedAt}, {"goal_id", goalId},       {"id", id},
          {"source", "auto"},    {"started_at", startedAt}, {"updated_at", "2023-11-14T23:00:00.000Z"}};
}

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
    return server.request(method, "/rest/v1/" + path, headers, contractJson(body));
  }
  HttpReply upsert(const std::string& table, const Json& row,
                   const std::string& resolution = "merge-duplicates") {
    return send("POST", table + "?on_conflict=user_id,id", Json::array({row}), "resolution=" + resolution);
  }
  Json rowsOf(const std::string& path) { return get(path).json().value_or(nullptr); }

  DevServer& server = DevServer::shared();
  DevUser user;
  std::string token;
};

TEST_F(TableInterface, RepeatedMergeUpsertKeepsOneRowWithTheLatestMembers) {
  Json row = activityRow("dev1-1700000000000");
  EXPECT_EQ(upsert("activity", row).status, 201);
  row["ended_at"] = "2023-11-14T22:15:20.123Z";
  HttpReply again = upsert("activity", row);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body, "");

  Json stored = rowsOf("activity?select=id,ended_at,app,user_id");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["ended_at"], "2023-11-14T22:15:20.123+00:00");
  EXPECT_EQ(stored[0]["app"], "enc1:a");
  EXPECT_EQ(stored[0]["user_id"], user.id);
}

TEST_F(TableInterface, IgnoreDuplicatesLeavesTheFirstRowAndSucceeds) {
  Json first = sessionRow("auto-dev1-1000", "g1", "2023-11-14T21:00:00.000Z", "2023-11-14T22:00:00.000Z");
  Json second = first;
  second["ended_at"] = "2023-11-14T23:00:00.000Z";
  EXPECT_EQ(upsert("sessions", first, "ignore-duplicates").status, 201);
  EXPECT_EQ(upsert("sessions", second, "ignore-duplicates").status, 201);
  Json stored = rowsOf("sessions?select=id,ended_at");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["ended_at"], "2023-11-14T22:00:00+00:00");
}

// Without its conflict target a POST is refused, never turned into an insert or an upsert of its
// own: the row that is there stays as it was.
TEST_F(TableInterface, PostWithoutItsConflictTargetChangesNothing) {
  server.insertRow(user.id, "activity_rules", {{"id", "r1"}, {"kind", "app"}, {"pattern", "enc1:old"}});
  for (const std::string path : {"activity_rules", "activity_rules?on_conflict=id"}) {
    for (const std::string prefer : {"resolution=merge-duplicates", ""}) {
      EXPECT_EQ(send("POST", path, Json::array({ruleRow("r1", "enc1:new")}), prefer).status, 400)
          << path << prefer;
    }
  }
  Json rules = server.rows("activity_rules", user.id);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["pattern"], "enc1:old");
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
      {"or=(ended_at.is.null,ended_at.gt.2023-11-14T22%3A30%3A00.000Z)&order=id.asc", {"s1", "s3"}},
      {"ended_at=is.null", {"s1"}},
      {"goal_id=neq.other&order=id.desc", {"s3", "s1"}},
      {"ended_at=lt.2023-11-14T22%3A30%3A00.000Z", {"s2"}},
      {"source=eq.timer&order=id.desc&limit=1", {"s3"}},
      {"started_at=lt.2023-11-14T21%3A00%3A00.000Z", {}},
  };
  for (const Case& c : cases) {
    Json rows = rowsOf("sessions?select=id&" + c.query);
    std::vector<std::string> ids;
    for (const Json& row : rows) ids.push_back(row["id"].get<std::string>());
    EXPECT_EQ(ids, c.ids) << c.query;
  }
  // The goal's sessions around a stretch, read with or without their ids.
  for (const std::string select :
       {"started_at,ended_at,deleted_at,source", "id,started_at,ended_at,deleted_at,source"}) {
    HttpReply reply = get(
        "sessions?goal_id=eq.g&started_at=lt.2023-11-14T23%3A30%3A00.000Z&or=(ended_at.is.null,ended_at.gt."
        "2023-11-14T20%3A59%3A50.000Z)&select=" +
        select);
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(reply.json()->size(), 2u) << select;
    EXPECT_EQ((*reply.json())[0].contains("id"), select.starts_with("id,")) << select;
  }
}

TEST_F(TableInterface, HeartbeatPatchReturnsTheDeviceRowOrNothing) {
  server.insertRow(user.id, "devices", {{"id", "0a1b2c3d"}, {"platform", "linux"}});
  Json beat = {{"active_since", "2023-11-14T22:00:00+00:00"},
               {"goal_id", nullptr},
               {"goal_since", "2023-11-14T22:00:00+00:00"},
               {"last_active_at", "2023-11-14T22:13:19.120+00:00"},
               {"last_seen_at", "2023-11-14T22:13:20.123+00:00"},
               {"name", "enc1:name"},
               {"watching", false}};
  HttpReply known = send("PATCH", "devices?id=eq.0a1b2c3d", beat, "return=representation");
  ASSERT_EQ(known.status, 200) << known.body;
  ASSERT_EQ(known.json()->size(), 1u);
  EXPECT_EQ((*known.json())[0]["last_seen_at"], "2023-11-14T22:13:20.123+00:00");
  EXPECT_EQ((*known.json())[0]["last_active_at"], "2023-11-14T22:13:19.12+00:00");
  EXPECT_EQ((*known.json())[0]["revoked_at"], nullptr);

  HttpReply unknown = send("PATCH", "devices?id=eq.ffffffff", beat, "return=representation");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.json(), Json::array());

  HttpReply quiet = send("PATCH", "devices?id=eq.0a1b2c3d", {{"revoked_at", "2023-11-14T22:20:00+00:00"}});
  EXPECT_EQ(quiet.status, 204);
  EXPECT_EQ(server.rows("devices", user.id)[0]["revoked_at"], "2023-11-14T22:20:00+00:00");
}

TEST_F(TableInterface, RowsBelongToTheTokensUserOnly) {
  DevUser other = server.createUser("bob@example.com");
  server.insertRow(other.id, "activity_rules", {{"id", "r1"}, {"kind", "app"}, {"pattern", "enc1:bob"}});
  server.insertRow(other.id, "sessions",
                   {{"id", "s1"},
                    {"goal_id", "g"},
                    {"started_at", "2023-11-14T21:00:00.000Z"},
                    {"ended_at", "2023-11-14T22:00:00.000Z"},
                    {"source", "auto"}});
  EXPECT_EQ(rowsOf("activity_rules?select=id"), Json::array());

  // The same id belongs to each user separately; a PATCH never reaches the other user's row.
  EXPECT_EQ(upsert("activity_rules", ruleRow("r1", "enc1:mine")).status, 201);
  EXPECT_EQ(upsert("sessions", sessionRow("s1", "g", "2023-11-14T21:00:00.000Z", "2023-11-14T22:00:00.000Z"),
                   "ignore-duplicates")
                .status,
            201);
  EXPECT_EQ(send("PATCH", "sessions?id=eq.s1&ended_at=eq.2023-11-14T22%3A00%3A00.000Z&deleted_at=is.null",
                 {{"ended_at", "2023-11-14T22:30:00.000Z"}, {"updated_at", "2023-11-14T22:30:00.000Z"}})
                .status,
            204);
  EXPECT_EQ(server.rows("activity_rules", other.id)[0]["pattern"], "enc1:bob");
  EXPECT_EQ(server.rows("activity_rules", user.id)[0]["pattern"], "enc1:mine");
  EXPECT_EQ(server.rows("sessions", other.id)[0]["ended_at"], "2023-11-14T22:00:00+00:00");
  EXPECT_EQ(server.rows("sessions", user.id)[0]["ended_at"], "2023-11-14T22:30:00+00:00");

  // A row never names its user, not even another one.
  Json claimOther = ruleRow("r2");
  claimOther["user_id"] = other.id;
  EXPECT_EQ(upsert("activity_rules", claimOther).status, 400);
  EXPECT_EQ(server.rows("activity_rules", other.id).size(), 1u);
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
      {"POST", "activity_rules?on_conflict=user_id,id", "not json"},
      {"POST", "activity_rules?on_conflict=user_id,id", "[1]"},
      {"POST", "activity_rules?on_conflict=user_id,id", R"([{"colour":"red","id":"g"}])"},
      {"POST", "activity_rules?on_conflict=user_id,id",
       R"([{"deleted_at":null,"goal_id":null,"id":"r","kind":"app","pattern":{"a":1},"updated_at":"2023-11-14T23:00:00.000Z"}])"},
      {"POST", "activity_rules?on_conflict=user_id,id&id=eq.g", R"([{"id":"g"}])"},
      {"PATCH", "activity?id=eq.g", "[]"},
      {"PATCH", "activity?id=eq.g", R"({"colour":"red"})"},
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

// What the program never sends is refused, so that a client drifting from it fails against this
// server as it would against the real backend, and nothing of it is stored.
TEST_F(TableInterface, WritesTheProgramNeverSendsAreRefused) {
  server.insertRow(user.id, "devices", {{"id", "0a1b2c3d"}});
  const Json activity = activityRow("dev1-1");
  const Json session = sessionRow("auto-dev1-1", "g", "2023-11-14T22:00:00.000Z", "2023-11-14T22:05:00.000Z");
  auto with = [](Json row, const std::string& name, Json value) {
    row[name] = std::move(value);
    return row;
  };
  auto without = [](Json row, const std::string& name) {
    row.erase(name);
    return row;
  };
  auto rows = [](const Json& row) { return contractJson(Json::array({row})); };
  const std::string activityPost = "activity?on_conflict=user_id,id";
  const std::string merge = "resolution=merge-duplicates";
  const std::string ignore = "resolution=ignore-duplicates";
  // The members as they were added, "id" first: not in ascending order.
  Json idFirst = {{"id", "dev1-1"}};
  for (auto it = activity.begin(); it != activity.end(); ++it) {
    if (it.key() != "id") idFirst[it.key()] = it.value();
  }
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::string prefer;
    std::string body;
    std::string contentType = "application/json";
  };
  const std::vector<Case> cases = {
      {"members out of order", "POST", activityPost, merge, dumpCompact(Json::array({idFirst}))},
      {"a member of the PATCH out of order", "PATCH", "activity?id=eq.dev1-1", "",
       R"({"updated_at":"2023-11-14T22:20:00.000Z","deleted_at":"2023-11-14T22:20:00.000Z"})"},
      {"activity time with +00:00", "POST", activityPost, merge,
       rows(with(activity, "started_at", "2023-11-14T22:13:20.000+00:00"))},
      {"activity time without fraction", "POST", activityPost, merge,
       rows(with(activity, "started_at", "2023-11-14T22:13:20Z"))},
      {"activity time without zone", "POST", activityPost, merge,
       rows(with(activity, "started_at", "2023-11-14T22:13:20.000"))},
      {"activity time with a space", "POST", activityPost, merge,
       rows(with(activity, "started_at", "2023-11-14 22:13:20.000Z"))},
      {"session time in another zone", "POST", "sessions?on_conflict=user_id,id", ignore,
       rows(with(session, "ended_at", "2023-11-14T23:05:00.000+01:00"))},
      {"device time with Z", "PATCH", "devices?id=eq.0a1b2c3d", "",
       R"({"last_seen_at":"2023-11-14T22:13:20.123Z"})"},
      {"device time with a fraction it does not need", "PATCH", "devices?id=eq.0a1b2c3d", "",
       R"({"last_seen_at":"2023-11-14T22:13:20.000+00:00"})"},
      {"device time without zone", "PATCH", "devices?id=eq.0a1b2c3d", "",
       R"({"last_seen_at":"2023-11-14T22:13:20"})"},
      {"filter time in the device form", "GET", "sessions?started_at=lt.2023-11-14T22%3A00%3A00%2B00%3A00",
       "", ""},
      {"a number in a text column", "POST", activityPost, merge, rows(with(activity, "goal_id", 7))},
      {"a text in a boolean column", "PATCH", "devices?id=eq.0a1b2c3d", "",
       R"({"last_seen_at":"2023-11-14T22:13:20+00:00","watching":"true"})"},
      {"the user's own id in a row", "POST", activityPost, merge, rows(with(activity, "user_id", user.id))},
      {"a POST without on_conflict", "POST", "activity", merge, rows(activity)},
      {"a plain insert", "POST", activityPost, "", rows(activity)},
      {"sessions merged over", "POST", "sessions?on_conflict=user_id,id", merge, rows(session)},
      {"activity that ignores duplicates", "POST", activityPost, ignore, rows(activity)},
      {"no Content-Type", "POST", activityPost, merge, rows(activity), ""},
      {"a form Content-Type", "POST", activityPost, merge, rows(activity),
       "application/x-www-form-urlencoded"},
      {"a member left out", "POST", activityPost, merge, rows(without(activity, "title"))},
      {"a member never sent", "POST", activityPost, merge, rows(with(activity, "colour", "red"))},
      {"a name in clear text", "POST", activityPost, merge, rows(with(activity, "app", "firefox"))},
      {"a device name in clear text", "PATCH", "devices?id=eq.0a1b2c3d", "",
       R"({"last_seen_at":"2023-11-14T22:13:20+00:00","name":"ann-laptop"})"},
      {"a required member null", "POST", activityPost, merge, rows(with(activity, "started_at", nullptr))},
      {"an uploaded row already deleted", "POST", activityPost, merge,
       rows(with(activity, "deleted_at", "2023-11-14T22:20:00.000Z"))},
      {"a session of the timer", "POST", "sessions?on_conflict=user_id,id", ignore,
       rows(with(session, "source", "timer"))},
      {"a rule of an unknown kind", "POST", "activity_rules?on_conflict=user_id,id", merge,
       rows(with(ruleRow("r1"), "kind", "App"))},
      {"one row not in an array", "POST", activityPost, merge, contractJson(activity)},
      {"two rows", "POST", activityPost, merge,
       contractJson(Json::array({activity, with(activity, "id", "dev1-2")}))},
      {"a change without its row", "PATCH", "activity?deleted_at=is.null", "",
       R"({"deleted_at":"2023-11-14T22:20:00.000Z","updated_at":"2023-11-14T22:20:00.000Z"})"},
      {"a session extended without the guard", "PATCH", "sessions?id=eq.auto-dev1-1", "",
       R"({"ended_at":"2023-11-14T22:06:00.000Z","updated_at":"2023-11-14T22:06:00.000Z"})"},
      {"a table the program only reads", "POST", "goals?on_conflict=user_id,id", merge,
       R"([{"id":"g","name":"Read"}])"},
      {"a rule changed in place", "PATCH", "activity_rules?id=eq.r1", "", R"({"goal_id":null})"},
      {"a text holding NUL", "POST", activityPost, merge,
       rows(with(activity, "app", std::string("enc1:a\0b", 8)))},
      {"a filter holding NUL", "GET", "activity?id=eq.a%00b", "", ""},
      {"a GET with a body", "GET", "activity?select=id", "", "{}"},
  };
  for (const Case& c : cases) {
    HttpHeaders headers = server.restHeaders(token);
    if (!c.prefer.empty()) headers.emplace_back("Prefer", c.prefer);
    headers.emplace_back("Content-Type", c.contentType);
    HttpReply reply = server.request(c.method, "/rest/v1/" + c.path, headers, c.body);
    EXPECT_EQ(reply.status, 400) << c.name << ": " << reply.body;
    auto body = reply.json();
    EXPECT_TRUE(body && body->contains("message")) << c.name;
  }
  for (const std::string table : {"activity", "sessions", "activity_rules", "goals"}) {
    EXPECT_EQ(server.rows(table, user.id), Json::array()) << table;
  }
  Json device = server.rows("devices", user.id)[0];
  EXPECT_TRUE(device["last_seen_at"].is_null());
  EXPECT_TRUE(device["name"].is_null());

  // The same writes as the program makes them are taken.
  EXPECT_EQ(upsert("activity", activity).status, 201);
  EXPECT_EQ(upsert("sessions", session, "ignore-duplicates").status, 201);
}

}  // namespace
}  // namespace lumora::testing
