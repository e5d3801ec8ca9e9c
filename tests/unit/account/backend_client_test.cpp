#include "account/backend_client.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::ScopedEnv;

Result<HttpResponse> reply(uint16_t status, std::string body) {
  return HttpResponse{status, std::move(body)};
}
Result<HttpResponse> transportFailure() { return failure("Connection refused"); }

TEST(BackendClient, ReadersTurnOutcomesIntoValuesAndErrors) {
  // A claim still waiting: 202 with no body.
  Result<Reply> waiting = readReply(reply(202, ""));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, 202);
  EXPECT_TRUE(waiting->body.is_null());

  Result<Reply> notFound = readReply(reply(404, R"({"message":"no"})"));
  ASSERT_TRUE(notFound);
  EXPECT_EQ(notFound->status, 404);
  EXPECT_EQ(notFound->body["message"], "no");
  EXPECT_EQ(readGetReply(reply(404, R"({"message":"no"})")).error(), "http 404");
  EXPECT_EQ(readSendReply(reply(500, "")).error(), "http 500");

  EXPECT_FALSE(readGetReply(reply(200, "<html>")));
  EXPECT_FALSE(readGetReply(reply(200, "")));
  EXPECT_FALSE(readGetReply(reply(200, R"({"a":1,"a":2})")));
  EXPECT_EQ(*readGetReply(reply(200, "[{\"id\":\"x\"}]")), Json::parse("[{\"id\":\"x\"}]"));
  EXPECT_TRUE(readSendReply(reply(201, ""))->is_null());
  EXPECT_TRUE(readSendReply(reply(204, "not json"))->is_null());
  EXPECT_EQ(*readSendReply(reply(201, "[1]")), Json::parse("[1]"));
  EXPECT_TRUE(readReply(reply(399, "x"))->body.is_null());

  for (auto reader : {readGetReply, readSendReply})
    EXPECT_EQ(reader(transportFailure()).error(), "Connection refused");
  EXPECT_EQ(readReply(transportFailure()).error(), "Connection refused");
}

TEST(BackendClient, BodiesAreCompactWithMembersInAscendingOrder) {
  Json body = Json::object();
  body["z"] = 1;
  body["B"] = Json::array({Json{{"y", nullptr}, {"x", "é"}}});
  body["a"] = Json::object({{"d", true}, {"c", 2.5}});
  EXPECT_EQ(sortedCompactJson(body), R"({"B":[{"x":"é","y":null}],"a":{"c":2.5,"d":true},"z":1})");

  HttpRequest request = withJsonBody(siteRequest("POST", "/api/devices/claim"), body);
  EXPECT_EQ(request.body, sortedCompactJson(body));
  EXPECT_EQ(request.headers.back(),
            (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
}

TEST(BackendClient, RequestsAreAddressedAndCarryTheirKeys) {
  Account account;
  account.url = "http://127.0.0.1:9";
  account.anonKey = "anon";
  account.accessToken = "tok";
  HttpRequest rest = restRequest(account, "PATCH", "devices?id=eq.0a1b2c3d");
  EXPECT_EQ(rest.method, "PATCH");
  EXPECT_EQ(rest.url, "http://127.0.0.1:9/rest/v1/devices?id=eq.0a1b2c3d");
  EXPECT_EQ(rest.headers, (decltype(rest.headers){{"apikey", "anon"}, {"Authorization", "Bearer tok"}}));
  EXPECT_EQ(rest.timeoutMs, 20000);

  HttpRequest auth = authRequest("http://b", "anon", "token?grant_type=refresh_token");
  EXPECT_EQ(auth.method, "POST");
  EXPECT_EQ(auth.url, "http://b/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(auth.headers, (decltype(auth.headers){{"apikey", "anon"}}));

  ScopedEnv site("LUMORA_SITE_URL", "http://127.0.0.1:5000//");
  EXPECT_EQ(siteUrl(), "http://127.0.0.1:5000");
  HttpRequest claim = siteRequest("POST", "/api/devices/claim");
  EXPECT_EQ(claim.url, "http://127.0.0.1:5000/api/devices/claim");
  EXPECT_TRUE(claim.headers.empty());
}

TEST(BackendClient, SiteUrlFallsBackToTheBuildSetting) {
  ScopedEnv empty("LUMORA_SITE_URL", "");
  EXPECT_EQ(siteUrl(), LUMORA_DEFAULT_SITE_URL);
  ScopedEnv unset("LUMORA_SITE_URL", nullptr);
  EXPECT_EQ(siteUrl(), LUMORA_DEFAULT_SITE_URL);
  // Whatever set it would receive the bearer token and recognition's clear text.
  ScopedEnv plain("LUMORA_SITE_URL", "http://lumora.example.net");
  EXPECT_EQ(siteUrl(), LUMORA_DEFAULT_SITE_URL);
  EXPECT_EQ(siteRequest("POST", "/api/recognize").url, LUMORA_DEFAULT_SITE_URL "/api/recognize");
}

TEST(BackendClient, QueryValueEscapesOnlyPlusAndColon) {
  EXPECT_EQ(queryValue("2023-11-14T22:13:20.123+00:00"), "2023-11-14T22%3A13%3A20.123%2B00%3A00");
  EXPECT_EQ(queryValue("a b&c=d%"), "a b&c=d%");
}

TEST(BackendClient, TimeTexts) {
  struct Case {
    int64_t ms;
    std::string_view iso, auto3339;
  };
  for (const Case& c : {
           Case{1700000000123, "2023-11-14T22:13:20.123Z", "2023-11-14T22:13:20.123+00:00"},
           Case{1700000000000, "2023-11-14T22:13:20.000Z", "2023-11-14T22:13:20+00:00"},
           Case{1700000000010, "2023-11-14T22:13:20.010Z", "2023-11-14T22:13:20.010+00:00"},
           Case{0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00+00:00"},
           Case{-1, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999+00:00"},
           Case{951782400000, "2000-02-29T00:00:00.000Z", "2000-02-29T00:00:00+00:00"},
       }) {
    EXPECT_EQ(isoTime(c.ms), c.iso);
    EXPECT_EQ(rfc3339Auto(c.ms), c.auto3339);
    EXPECT_EQ(parseTimeText(c.iso), c.ms);
    EXPECT_EQ(parseTimeText(c.auto3339), c.ms);
  }
}

TEST(BackendClient, ParseTimeAcceptsRfc3339Only) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> ms;
  };
  for (const Case& c : {
           Case{"2023-11-14 22:13:20+03:00", 1699989200000},
           Case{"2023-11-14t22:13:20z", 1700000000000},
           Case{"2023-11-14T22:13:20.123456789Z", 1700000000123},
           Case{"2023-11-14T22:13:20.1-01:30", 1700005400100},
           Case{"2023-11-14", std::nullopt},
           Case{"2023-11-14T22:13:20", std::nullopt},
           Case{"2023-11-14T22:13:20.Z", std::nullopt},
           Case{"2023-11-14T22:13:20+03", std::nullopt},
           Case{"2023-11-14T22:13:20+0300", std::nullopt},
           Case{"2023-11-14T22:13:20Z ", std::nullopt},
           Case{"2023-02-29T00:00:00Z", std::nullopt},
           Case{"2023-13-01T00:00:00Z", std::nullopt},
           Case{"2023-11-14T24:00:00Z", std::nullopt},
           Case{"2023-11-14X22:13:20Z", std::nullopt},
           Case{"+023-11-14T22:13:20Z", std::nullopt},
       }) {
    EXPECT_EQ(parseTimeText(c.text), c.ms) << c.text;
  }
  EXPECT_EQ(parseTime(Json("2023-11-14T22:13:20Z")), 1700000000000);
  EXPECT_FALSE(parseTime(Json(1700000000000)));
  EXPECT_FALSE(parseTime(Json(nullptr)));
}

}  // namespace
}  // namespace lumora
