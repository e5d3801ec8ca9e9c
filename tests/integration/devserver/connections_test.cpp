// The stand-in's HTTP side under clients that are slow, idle, or send more than they may.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/devserver_fixture.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One TCP connection to the server, written and read byte for byte.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  // False once the server no longer takes what is sent.
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // The status of the next reply, with its body read as its Content-Length says; 0 when the
  // connection closed or the time ran out before a whole reply arrived.
  int readStatus(std::chrono::milliseconds timeout = 20s) {
    auto deadline = Clock::now() + timeout;
    while (true) {
      size_t end = buffered_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buffered_.substr(0, end);
        size_t length = 0;
        if (size_t at = head.find("\r\nContent-Length: "); at != std::string::npos) {
          length = std::stoul(head.substr(at + 18));
        }
        if (buffered_.size() >= end + 4 + length) {
          buffered_.erase(0, end + 4 + length);
          return head.starts_with("HTTP/1.1 ") ? std::stoi(head.substr(9, 3)) : 0;
        }
      }
      if (!readMore(deadline)) return 0;
    }
  }

  // Whether the server has closed the connection, looked at without waiting.
  bool closedByServer() {
    if (closed_) return true;
    char buffer[4096];
    while (true) {
      ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        buffered_.append(buffer, static_cast<size_t>(got));
        continue;
      }
      closed_ = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return closed_;
    }
  }

 private:
  bool readMore(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd wanted{fd_, POLLIN, 0};
    if (left <= 0 || poll(&wanted, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[65536];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    buffered_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  int fd_ = -1;
  std::string buffered_;
  bool closed_ = false;
};

std::string head(const std::string& requestLine, const std::string& headers) {
  return requestLine + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

class Connections : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset();
    user = server.createUser("ann@example.com");
    token = server.signIn(user.id).accessToken;
  }

  std::string restHeaders() const {
    return "apikey: " + server.anonKey() + "\r\nAuthorization: Bearer " + token +
           "\r\nPrefer: resolution=merge-duplicates\r\nContent-Type: application/json\r\n";
  }

  DevServer& server = DevServer::shared();
  DevUser user;
  std::string token;
};

// A body is capped however it is framed, and nothing of a refused one is kept.
TEST_F(Connections, BodiesAreCappedHoweverTheyAreFramed) {
  const std::string post = "POST /rest/v1/activity_rules?on_conflict=user_id,id";
  std::string chunk(64 * 1024, 'x');
  std::string chunked12MiB;
  for (int i = 0; i < 192; ++i) chunked12MiB += "10000\r\n" + chunk + "\r\n";
  chunked12MiB += "0\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"a length past the cap", head(post, restHeaders() + "Content-Length: 9437184\r\n"), 413},
      {"chunks past the cap", head(post, restHeaders() + "Transfer-Encoding: chunked\r\n") + chunked12MiB,
       413},
      {"a compressed body",
       head(post, restHeaders() + "Content-Encoding: gzip\r\nContent-Length: 4\r\n") + "abcd", 415},
      {"both a length and chunks",
       head(post, restHeaders() + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n", 400},
      {"another transfer coding", head(post, restHeaders() + "Transfer-Encoding: gzip\r\n"), 501},
      {"a malformed chunk size", head(post, restHeaders() + "Transfer-Encoding: chunked\r\n") + "zz\r\n",
       400},
  };
  for (const Case& c : cases) {
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.connected());
    connection.send(c.request);  // the server may stop taking it; the reply counts
    EXPECT_EQ(connection.readStatus(), c.status) << c.name;
  }
  EXPECT_EQ(server.rows("activity_rules", user.id), Json::array());

  // A body within the cap may come in chunks of any size.
  std::string rows = contractJson(Json::array({ruleRow("r1")}));
  RawConnection connection(server.port());
  std::string body;
  for (size_t at = 0; at < rows.size(); at += 7) {
    std::string piece = rows.substr(at, 7);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    body += std::string(size) + "\r\n" + piece + "\r\n";
  }
  connection.send(head(post, restHeaders() + "Transfer-Encoding: chunked\r\n") + body + "0\r\n\r\n");
  EXPECT_EQ(connection.readStatus(), 201);
  EXPECT_EQ(server.rows("activity_rules", user.id).size(), 1u);
}

TEST_F(Connections, RequestsOnOneConnectionAreAnsweredInTurn) {
  RawConnection kept(server.port());
  const std::string config = head("GET /api/devices/config", "");
  ASSERT_TRUE(kept.send(config + config + head("GET /nowhere", "")));
  EXPECT_EQ(kept.readStatus(), 200);
  EXPECT_EQ(kept.readStatus(), 200);
  EXPECT_EQ(kept.readStatus(), 404);
  EXPECT_FALSE(kept.closedByServer());

  RawConnection once(server.port());
  ASSERT_TRUE(once.send("GET /api/devices/config HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(once.readStatus(), 200);
  for (auto deadline = Clock::now() + 20s; !once.closedByServer() && Clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(once.closedByServer()) << "an HTTP/1.0 request without keep-alive ends its connection";
}

// Connections that send nothing, or stop half-way through a request, or trickle it in, hold no
// worker: other clients are served meanwhile, and the server closes them by its limits.
TEST_F(Connections, IdleAndSlowClientsCannotHoldTheServer) {
  std::unique_ptr<DevServer> own = DevServer::startSeparate({"--idle-ms", "300", "--request-ms", "1500"});
  ASSERT_FALSE(own->siteUrl().empty());
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 200; ++i) {
    held.push_back(std::make_unique<RawConnection>(own->port()));
    ASSERT_TRUE(held.back()->connected()) << i;
    if (i % 2 == 1) held.back()->send("GET /api/devices/config HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  RawConnection trickle(own->port());
  const std::string slow = head("GET /api/devices/config", "X-Padding: " + std::string(4000, 'p') + "\r\n");
  size_t sent = 1;
  ASSERT_TRUE(trickle.send(slow.substr(0, 1)));

  for (int i = 0; i < 20; ++i) EXPECT_EQ(own->request("GET", "/api/devices/config").status, 200) << i;

  auto allClosed = [&] {
    if (!trickle.closedByServer()) return false;
    for (auto& connection : held) {
      if (!connection->closedByServer()) return false;
    }
    return true;
  };
  for (auto deadline = Clock::now() + 60s; !allClosed() && Clock::now() < deadline;) {
    if (!trickle.closedByServer() && sent < slow.size()) trickle.send(slow.substr(sent++, 1));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(trickle.closedByServer()) << "a request trickled in byte by byte is cut off";
  size_t open = 0;
  for (auto& connection : held) open += connection->closedByServer() ? 0 : 1;
  EXPECT_EQ(open, 0u) << "idle and half-sent connections are closed";
  EXPECT_EQ(own->request("GET", "/api/devices/config").status, 200);
}

}  // namespace
}  // namespace lumora::testing
