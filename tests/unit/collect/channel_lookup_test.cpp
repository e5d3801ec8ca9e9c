#include "collect/channel_lookup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support/loopback.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

constexpr const char* kVideo = "Ab3_dE5-gH7";

// A stand-in for the oEmbed endpoint on loopback. Each video id gets the status and body of its
// row in `answers`; a held id waits for release() before it is answered. It speaks just enough
// HTTP/1.1 for one request per connection, and takes the request target as it comes: the
// service is asked with a second "?" inside the query, which stricter servers refuse.
class OembedServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };

  // Listens on `port`, or on a free one when it is 0.
  explicit OembedServer(int port = 0) : listener_(port) {
    if (!listener_.listening()) ADD_FAILURE() << "no loopback port";
    acceptor_ = std::thread([this] { acceptConnections(); });
  }
  ~OembedServer() {
    release();
    listener_.stop();  // wakes the acceptor
    acceptor_.join();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return serving_ == 0; });
  }

  int port() const { return listener_.port(); }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port()) + "/oembed"; }
  void answer(const std::string& id, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[id] = std::move(answer);
  }
  void hold(const std::string& id) {
    std::lock_guard lock(mutex_);
    held_ = id;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  void acceptConnections() {
    while (std::optional<testing::LoopbackConnection> connection = listener_.accept()) {
      std::lock_guard lock(mutex_);
      ++serving_;
      std::thread([this, connection = std::move(*connection)]() mutable { serve(std::move(connection)); }).detach();
    }
  }

  void serve(testing::LoopbackConnection connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      std::size_t n = connection.read(buffer, sizeof buffer);
      if (n == 0) break;
      request.append(buffer, n);
    }
    // "GET <target> HTTP/1.1"
    std::size_t start = request.find(' ') + 1;
    std::string target = request.substr(start, request.find(' ', start) - start);
    std::size_t v = target.rfind("v=");
    std::string id = v == std::string::npos ? "" : target.substr(v + 2);
    std::unique_lock lock(mutex_);
    targets_.push_back(target);
    changed_.wait(lock, [&] { return held_ != id; });
    auto it = answers_.find(id);
    Answer answer = it == answers_.end() ? Answer{404, "Not Found"} : it->second;
    lock.unlock();
    std::string reply = "HTTP/1.1 " + std::to_string(answer.status) +
                        " X\r\nContent-Type: application/json\r\n" +
                        "Content-Length: " + std::to_string(answer.body.size()) +
                        "\r\nConnection: close\r\n\r\n" + answer.body;
    connection.write(reply);
    connection.close();
    lock.lock();
    --serving_;
    changed_.notify_all();
  }

  testing::LoopbackListener listener_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Answer> answers_;
  std::string held_;
  std::vector<std::string> targets_;
  int serving_ = 0;
};

TEST(ChannelLookup, ChannelArrivesOnALaterTick) {
  OembedServer server;
  server.answer(kVideo, {200, R"({"title":"Video","author_name":"  Some Channel \n","type":"video"})"});
  server.hold(kVideo);
  testing::ScopedEnv endpoint("LUMORA_OEMBED_URL", server.endpoint().c_str());
  ChannelCache cache;  // the endpoint setting

  EXPECT_EQ(cache.channelFor(kVideo, 1000), std::nullopt);
  EXPECT_EQ(cache.channelFor(kVideo, 3000), std::nullopt);  // still pending
  server.release();
  cache.waitForLookups();
  EXPECT_EQ(cache.channelFor(kVideo, 5000), "Some Channel");
  EXPECT_EQ(server.targets(),
            std::vector<std::string>{"/oembed?format=json&url=https://www.youtube.com/watch?v=Ab3_dE5-gH7"});
}

TEST(ChannelLookup, AnswersThatNameNoChannelAreFinal) {
  struct Case {
    const char* what;
    OembedServer::Answer answer;
  };
  const Case cases[] = {
      {"only spaces", {200, R"({"author_name":"   "})"}},
      {"no author", {200, R"({"title":"x"})"}},
      {"author not a text", {200, R"({"author_name":5})"}},
      {"not an object", {200, R"(["author_name"])"}},
      {"not found", {404, "Not Found"}},
      {"unauthorized", {401, "Unauthorized"}},
      {"server error", {500, R"({"author_name":"Ignored"})"}},
  };
  for (const Case& c : cases) {
    OembedServer server;
    server.answer(kVideo, c.answer);
    ChannelCache cache(server.endpoint());
    cache.channelFor(kVideo, 1000);
    cache.waitForLookups();
    EXPECT_EQ(cache.channelFor(kVideo, 1000 + 3600000), std::nullopt) << c.what;
    cache.waitForLookups();
    EXPECT_EQ(server.targets().size(), 1u) << c.what;
  }
}

// After a failed lookup started at 1000 ms, the video is asked again at 301000 ms, not before.
void expectRetryAfterFiveMinutes(ChannelCache& cache, OembedServer& server) {
  server.answer(kVideo, {200, R"({"author_name":"Back"})"});
  std::size_t before = server.targets().size();
  EXPECT_EQ(cache.channelFor(kVideo, 300999), std::nullopt);
  cache.waitForLookups();
  EXPECT_EQ(server.targets().size(), before);
  EXPECT_EQ(cache.channelFor(kVideo, 301000), std::nullopt);
  cache.waitForLookups();
  EXPECT_EQ(server.targets().size(), before + 1);
  EXPECT_EQ(cache.channelFor(kVideo, 301001), "Back");
}

TEST(ChannelLookup, AnswerThatIsNotJsonIsRetriedAfterFiveMinutes) {
  OembedServer server;
  server.answer(kVideo, {200, "<html>busy</html>"});
  ChannelCache cache(server.endpoint());
  cache.channelFor(kVideo, 1000);
  cache.waitForLookups();
  expectRetryAfterFiveMinutes(cache, server);
}

TEST(ChannelLookup, UnreachableEndpointIsRetriedAfterFiveMinutes) {
  int port = 0;
  {
    OembedServer gone;
    port = gone.port();
  }
  ChannelCache cache("http://127.0.0.1:" + std::to_string(port) + "/oembed");
  cache.channelFor(kVideo, 1000);  // refused: nobody listens there
  cache.waitForLookups();
  OembedServer back(port);
  expectRetryAfterFiveMinutes(cache, back);
}

TEST(ChannelLookup, FullCacheIsEmptiedBeforeTheNextVideo) {
  OembedServer server;
  ChannelCache cache(server.endpoint());
  auto id = [](int i) {
    std::string text = "v" + std::to_string(i);
    return text + std::string(11 - text.size(), '_');
  };
  for (int i = 1; i < 2000; ++i) {
    cache.channelFor(id(i), 1000);
    if (i % 200 == 0) cache.waitForLookups();  // keeps the number of threads at once small
  }
  cache.waitForLookups();
  server.answer(id(0), {200, R"({"author_name":"Late"})"});
  server.hold(id(0));
  cache.channelFor(id(0), 1000);
  EXPECT_EQ(cache.size(), 2000u);
  cache.channelFor("new_video_1", 2000);
  EXPECT_EQ(cache.size(), 1u);
  server.release();
  cache.waitForLookups();
  EXPECT_EQ(cache.size(), 2u);  // the late answer is stored again
  EXPECT_EQ(cache.channelFor(id(0), 3000), "Late");
}

}  // namespace
}  // namespace lumora
