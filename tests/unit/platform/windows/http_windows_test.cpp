// WinHTTP against a small HTTP/1.1 server on loopback in the test itself: what goes over the wire,
// what comes back, redirects left alone, connections kept per thread, the time limit, and no
// request sent twice.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/http.h"
#include "support/loopback.h"
#include "util/text.h"

namespace lumora {
namespace {

using testing::LoopbackConnection;
using testing::LoopbackListener;

// One request as the server read it.
struct Received {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int connection = 0;  // the number of the connection that carried it, from 1
};

// What the server does with a request: the whole reply to send, or nothing to cut the connection
// off without a reply, as a server that went away would.
using Reply = std::function<std::optional<std::string>(const Received&)>;

std::string reply(int status, std::string_view body, std::string_view extraHeaders = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extraHeaders) + "\r\n" + std::string(body);
}

class TinyServer {
 public:
  explicit TinyServer(Reply answer) : answer_(std::move(answer)) {
    EXPECT_TRUE(listener_.listening());
    acceptor_ = std::thread([this] {
      while (std::optional<LoopbackConnection> connection = listener_.accept()) {
        std::lock_guard lock(mutex_);
        const int number = ++connections_;
        ++serving_;
        std::thread([this, number, c = std::move(*connection)]() mutable { serve(std::move(c), number); }).detach();
      }
    });
  }
  ~TinyServer() {
    listener_.stop();
    acceptor_.join();
    std::unique_lock lock(mutex_);
    // The client keeps its connections open; they are ended from this side.
    for (LoopbackConnection* connection : open_) connection->shutdown();
    done_.wait(lock, [&] { return serving_ == 0; });
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + std::string(path);
  }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  // Waits until the client has closed `count` connections; false after five seconds.
  bool waitForClientCloses(int count) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, std::chrono::seconds(5), [&] { return closedByClient_ >= count; });
  }

 private:
  // Reads one request; nothing when the peer closed first.
  static std::optional<Received> readRequest(LoopbackConnection& connection, std::string& pending) {
    char buffer[4096];
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      // A client that starts a TLS handshake is not answered.
      if (!pending.empty() && pending[0] == '\x16') return std::nullopt;
      std::size_t n = connection.read(buffer, sizeof buffer);
      if (n == 0) return std::nullopt;
      pending.append(buffer, n);
    }
    Received request;
    std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    request.method = line.substr(0, line.find(' '));
    request.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    for (std::size_t at = lineEnd; at != std::string::npos && at + 2 < head.size();) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string field = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      std::size_t colon = field.find(':');
      std::string value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers[asciiLower(field.substr(0, colon))] = value;
      at = next;
    }
    std::size_t length = request.headers.contains("content-length")
                             ? std::strtoul(request.headers["content-length"].c_str(), nullptr, 10)
                             : 0;
    while (pending.size() < length) {
      std::size_t n = connection.read(buffer, sizeof buffer);
      if (n == 0) return std::nullopt;
      pending.append(buffer, n);
    }
    request.body = pending.substr(0, length);
    pending.erase(0, length);
    return request;
  }

  void serve(LoopbackConnection connection, int number) {
    {
      std::lock_guard lock(mutex_);
      open_.push_back(&connection);
    }
    std::string pending;
    bool cutOff = false;
    while (std::optional<Received> request = readRequest(connection, pending)) {
      request->connection = number;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(*request);
      }
      std::optional<std::string> answer = answer_(*request);
      if (!answer) {
        cutOff = true;
        break;
      }
      if (!connection.write(*answer)) break;
    }
    std::lock_guard lock(mutex_);
    std::erase(open_, &connection);
    if (cutOff) {
      connection.reset();
    } else {
      ++closedByClient_;
      connection.close();
    }
    --serving_;
    done_.notify_all();
  }

  Reply answer_;
  LoopbackListener listener_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Received> received_;
  std::vector<LoopbackConnection*> open_;
  int connections_ = 0;
  int closedByClient_ = 0;
  int serving_ = 0;
};

TEST(WinHttp, SendsTheRequestAsGivenAndReadsTheWholeReply) {
  const std::string binary = std::string("a\0b\xff", 4) + std::string(100000, 'z');
  TinyServer server([&](const Received& r) { return reply(r.method == "PATCH" ? 204 : 201, r.method == "PATCH" ? "" : binary); });
  HttpRequest post;
  post.method = "POST";
  post.url = server.url("/rest/v1/activity?on_conflict=user_id,id&x=%20y");
  post.headers = {{"apikey", "anon"}, {"Authorization", "Bearer t"}, {"Content-Type", "application/json"},
                  {"Prefer", "resolution=merge-duplicates"}};
  post.body = R"({"name":"Привет"})";
  Result<HttpResponse> created = sendHttp(post);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(created->body, binary);

  HttpRequest patch;
  patch.method = "PATCH";
  patch.url = server.url("/devices?id=eq.0a1b2c3d");
  patch.body = "";
  Result<HttpResponse> patched = sendHttp(patch);
  ASSERT_TRUE(patched) << patched.error();
  EXPECT_EQ(patched->status, 204);
  EXPECT_EQ(patched->body, "");

  HttpRequest get;
  get.url = server.url("/");
  get.headers = {{"X-Empty", ""}};
  ASSERT_TRUE(sendHttp(get));

  std::vector<Received> seen = server.received();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/rest/v1/activity?on_conflict=user_id,id&x=%20y");
  EXPECT_EQ(seen[0].headers["apikey"], "anon");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer t");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].headers["prefer"], "resolution=merge-duplicates");
  EXPECT_EQ(seen[0].headers["content-length"], std::to_string(post.body->size()));
  EXPECT_EQ(seen[0].headers["user-agent"], "Lumora/0.1.0");
  EXPECT_FALSE(seen[0].headers.contains("cookie"));
  EXPECT_EQ(seen[0].body, *post.body);
  EXPECT_EQ(seen[1].method, "PATCH");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_TRUE(seen[2].headers.contains("x-empty"));
  EXPECT_FALSE(seen[2].headers.contains("content-length") && seen[2].headers["content-length"] != "0");
}

TEST(WinHttp, RedirectsAndCookiesAreLeftToTheCaller) {
  TinyServer server([](const Received&) {
    return reply(302, "moved", "Location: /elsewhere\r\nSet-Cookie: session=1\r\n");
  });
  HttpRequest request;
  request.url = server.url("/start");
  for (int i = 0; i < 2; ++i) {
    Result<HttpResponse> response = sendHttp(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->body, "moved");
  }
  std::vector<Received> seen = server.received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/start");
  EXPECT_FALSE(seen[1].headers.contains("cookie"));
}

TEST(WinHttp, AThreadKeepsItsConnectionAndAFreshRequestClosesItsOwn) {
  TinyServer server([](const Received&) { return reply(200, "ok"); });
  HttpRequest request;
  request.url = server.url("/a");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sendHttp(request));
  EXPECT_EQ(server.connections(), 1);

  HttpRequest fresh;
  fresh.url = server.url("/b");
  fresh.connection = HttpRequest::Connection::kFresh;
  EXPECT_TRUE(sendHttp(fresh));
  EXPECT_TRUE(server.waitForClientCloses(1));
  EXPECT_TRUE(sendHttp(fresh));
  EXPECT_TRUE(server.waitForClientCloses(2));
  EXPECT_GE(server.connections(), 2);
}

TEST(WinHttp, ARequestCutOffAfterSendingIsNotSentAgain) {
  // The first request is answered on a kept connection; the second arrives and the server goes
  // away without replying. It may have acted on it: the request fails and is not sent again.
  std::mutex mutex;
  int count = 0;
  TinyServer server([&](const Received&) -> std::optional<std::string> {
    std::lock_guard lock(mutex);
    if (++count == 2) return std::nullopt;
    return reply(200, "ok");
  });
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/auth/v1/token?grant_type=refresh_token");
  request.body = R"({"refresh_token":"once"})";
  ASSERT_TRUE(sendHttp(request));
  Result<HttpResponse> cut = sendHttp(request);
  EXPECT_FALSE(cut);
  EXPECT_FALSE(cut.error().empty());
  EXPECT_EQ(server.received().size(), 2u);
}

TEST(WinHttp, TheTimeLimitCoversTheWholeRequest) {
  // The server reads the request and never answers until the test is over.
  std::mutex mutex;
  std::condition_variable over;
  bool finished = false;
  {
    TinyServer server([&](const Received&) -> std::optional<std::string> {
      std::unique_lock lock(mutex);
      over.wait(lock, [&] { return finished; });
      return std::nullopt;
    });
    HttpRequest request;
    request.url = server.url("/slow");
    request.timeoutMs = 300;
    Result<HttpResponse> response = sendHttp(request);
    EXPECT_FALSE(response);
    EXPECT_NE(response.error().find("time"), std::string::npos) << response.error();
    std::lock_guard lock(mutex);
    finished = true;
    over.notify_all();
  }
}

TEST(WinHttp, WhatCannotBeSentFailsWithAText) {
  TinyServer server([](const Received&) { return reply(200, "ok"); });
  struct Case {
    const char* what;
    HttpRequest request;
  };
  HttpRequest injected;
  injected.url = server.url("/");
  injected.headers = {{"X-Token", "a\r\nX-Admin: yes"}};
  HttpRequest ftp;
  ftp.url = "ftp://127.0.0.1/file";
  HttpRequest garbage;
  garbage.url = "not a url";
  HttpRequest refused;
  {
    LoopbackListener closed;  // a port that nobody listens on once the listener is gone
    refused.url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  }
  HttpRequest plainAsTls;
  plainAsTls.url = "https://127.0.0.1:" + server.url("/").substr(17);
  for (const Case& c : {Case{"a header with a line break", injected}, Case{"another scheme", ftp},
                        Case{"no address", garbage}, Case{"nobody listening", refused},
                        Case{"TLS to a server without it", plainAsTls}}) {
    Result<HttpResponse> response = sendHttp(c.request);
    EXPECT_FALSE(response) << c.what;
    EXPECT_FALSE(response.error().empty()) << c.what;
  }
  for (const Received& r : server.received()) EXPECT_FALSE(r.headers.contains("x-admin"));
}

// The scripts start a TLS server with a certificate of its own on loopback and name its port here;
// the system does not trust that certificate, so nothing may be read from the server.
TEST(WinHttp, ACertificateTheSystemDoesNotTrustIsRefused) {
  const char* port = std::getenv("LUMORA_TEST_UNTRUSTED_TLS_PORT");
  if (!port) GTEST_SKIP() << "no TLS server was started for this run";
  HttpRequest request;
  request.url = std::string("https://127.0.0.1:") + port + "/";
  Result<HttpResponse> response = sendHttp(request);
  EXPECT_FALSE(response) << response->status;
}

}  // namespace
}  // namespace lumora
