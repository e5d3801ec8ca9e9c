#include "account/backend_client.h"
#include "account_fixture.h"
#include "support/process.h"

namespace lumora::testing {
namespace {

class BackendHttpTest : public AccountTest {};

TEST_F(BackendHttpTest, TableRequestsReachTheBackendWithTheirMethodHeadersAndBody) {
  Account account = connectUser();
  Result<Json> patched = sendJson(
      sendHttp,
      withHeader(restRequest(account, "PATCH", "devices?id=eq.0a1b2c3d"), "Prefer", "return=representation"),
      Json{{"watching", true}, {"last_seen_at", rfc3339Auto(clock.nowMs)}});
  ASSERT_TRUE(patched) << patched.error();
  ASSERT_TRUE(patched->is_array());
  EXPECT_EQ((*patched)[0]["watching"], true);
  Json logged = requestsTo("/rest/v1/devices").back();
  EXPECT_EQ(logged["method"], "PATCH");
  EXPECT_EQ(logged["body"], R"({"last_seen_at":")" + rfc3339Auto(clock.nowMs) + R"(","watching":true})");

  Result<Json> rows =
      getJson(sendHttp, restRequest(account, "GET", "devices?select=id,watching&id=eq.0a1b2c3d"));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, Json::parse(R"([{"id":"0a1b2c3d","watching":true}])"));

  // Without "Prefer" the backend answers 204 and no body: not an error.
  Result<Json> quiet =
      sendJson(sendHttp, restRequest(account, "PATCH", "devices?id=eq.0a1b2c3d"), Json{{"watching", false}});
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_TRUE(quiet->is_null());
}

TEST_F(BackendHttpTest, StatusesBodiesAndTransportFailuresBecomeTheirResults) {
  Account account = connectUser();
  HttpRequest rows = restRequest(account, "GET", "goals?select=id");
  server.injectFault(Fault{
      .kind = FaultKind::kStatus, .path = "/rest/v1/goals", .status = 404, .body = R"({"message":"gone"})"});
  EXPECT_EQ(getJson(sendHttp, rows).error(), "http 404");
  server.injectFault(Fault{
      .kind = FaultKind::kStatus, .path = "/rest/v1/goals", .status = 404, .body = R"({"message":"gone"})"});
  Result<Reply> reply = readReply(sendHttp(rows));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body["message"], "gone");

  server.injectFault(Fault{.kind = FaultKind::kNotJson, .path = "/rest/v1/goals"});
  EXPECT_FALSE(getJson(sendHttp, rows));
  server.injectFault(Fault{.kind = FaultKind::kNotJson, .path = "/rest/v1/goals", .status = 201});
  Result<Json> sent = sendJson(sendHttp, restRequest(account, "POST", "goals"), Json::array());
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->is_null());

  server.injectFault(Fault{.kind = FaultKind::kDrop, .path = "/rest/v1/goals"});
  Result<Json> dropped = getJson(sendHttp, rows);
  ASSERT_FALSE(dropped);
  EXPECT_FALSE(dropped.error().starts_with("http ")) << dropped.error();

  Account nowhere = account;
  nowhere.url = "http://127.0.0.1:9";  // the discard port: nothing listens
  EXPECT_FALSE(getJson(sendHttp, restRequest(nowhere, "GET", "goals")));
}

TEST_F(BackendHttpTest, ARequestEndsAtItsTimeLimit) {
  Account account = connectUser();
  server.injectFault(Fault{.kind = FaultKind::kDelay, .path = "/rest/v1/goals", .delayMs = 5000});
  HttpRequest slow = restRequest(account, "GET", "goals?select=id");
  slow.timeoutMs = 300;  // the real limit is 20 s; the rule is the same
  Result<HttpResponse> outcome = sendHttp(slow);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("timed out"), std::string::npos) << outcome.error();
  // The connection that timed out is not reused for the next request.
  EXPECT_TRUE(getJson(sendHttp, restRequest(account, "GET", "goals?select=id")));
}

// A peer that sends without end must not fill the memory: the body is read up to the request's
// bound, declared or not (the stand-in sends this one with its length).
TEST_F(BackendHttpTest, AReplyLongerThanItsBoundFailsTheRequest) {
  Account account = connectUser();
  const std::string big = "[\"" + std::string(4096, 'x') + "\"]";
  for (std::size_t bound : {big.size(), big.size() - 1}) {
    server.injectFault(
        Fault{.kind = FaultKind::kStatus, .path = "/rest/v1/goals", .status = 200, .body = big});
    HttpRequest request = restRequest(account, "GET", "goals?select=id");
    request.maxBodyBytes = bound;
    Result<HttpResponse> reply = sendHttp(request);
    if (bound == big.size()) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->body, big);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_NE(reply.error().find("longer than"), std::string::npos) << reply.error();
    }
  }
  EXPECT_TRUE(getJson(sendHttp, restRequest(account, "GET", "goals?select=id")))
      << "the next request goes on";
}

TEST_F(BackendHttpTest, ProxiesInTheEnvironmentAreIgnored) {
  Account account = connectUser();
  ScopedEnv http("http_proxy", "http://127.0.0.1:9");
  ScopedEnv upper("HTTP_PROXY", "http://127.0.0.1:9");
  ScopedEnv all("ALL_PROXY", "http://127.0.0.1:9");
  for (auto connection : {HttpRequest::Connection::kReuse, HttpRequest::Connection::kFresh}) {
    HttpRequest request = restRequest(account, "GET", "devices?select=id");
    request.connection = connection;
    EXPECT_TRUE(getJson(sendHttp, request));
  }
}

TEST(BackendTls, PeersWithoutATrustedCertificateAreRefused) {
  // A TLS server on loopback with a self-signed certificate that no system root vouches for.
  TempDir dir;
  std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
  std::optional<Process> make = Process::spawn(
      {.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-subj", "/CN=127.0.0.1", "-days", "1", "-keyout", key, "-out", cert},
       .stderrPath = dir.path() / "req.log"});
  ASSERT_TRUE(make);
  ASSERT_EQ(make->wait(std::chrono::seconds(30)), 0);
  std::optional<Process> server = Process::spawn(
      {.argv = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"},
       .stderrPath = dir.path() / "server.log",
       .pipes = {1}});
  ASSERT_TRUE(server);
  std::string port;
  while (std::optional<std::string> line = server->readLine(1, std::chrono::seconds(10))) {
    if (line->starts_with("ACCEPT ")) {
      port = line->substr(line->rfind(':') + 1);
      break;
    }
  }
  ASSERT_FALSE(port.empty());
  HttpRequest request;
  request.url = "https://127.0.0.1:" + port + "/";
  Result<HttpResponse> outcome = sendHttp(request);
  ASSERT_FALSE(outcome) << "a self-signed peer was trusted";
  EXPECT_NE(outcome.error().find("certificate"), std::string::npos) << outcome.error();
}

}  // namespace
}  // namespace lumora::testing
