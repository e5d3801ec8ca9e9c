#include "collect/channel_lookup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "support/scripted_http.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::ScriptedHttp;

constexpr const char* kVideo = "Ab3_dE5-gH7";
constexpr const char* kEndpoint = "https://oembed.test/oembed";

// The oEmbed endpoint as the lookup threads meet it: each video id gets the outcome of its row in
// `answers` (404 for any other), and a held id waits for release() before it is answered.
class Oembed {
 public:
  Oembed() {
    http.always([this](const HttpRequest& request) {
      std::size_t v = request.url.rfind("v=");
      std::string id = v == std::string::npos ? "" : request.url.substr(v + 2);
      std::unique_lock lock(mutex_);
      released_.wait(lock, [&] { return !held_.contains(id); });
      auto it = answers_.find(id);
      return it == answers_.end() ? Result<HttpResponse>(HttpResponse{404, "Not Found"}) : it->second;
    });
  }

  void answer(const std::string& id, Result<HttpResponse> outcome) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(id, std::move(outcome));
  }
  void hold(const std::string& id) {
    std::lock_guard lock(mutex_);
    held_.insert(id);
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_.clear();
    released_.notify_all();
  }
  std::size_t asked() const { return http.requests().size(); }

  ScriptedHttp http;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Result<HttpResponse>> answers_;
  std::set<std::string> held_;
};

TEST(ChannelLookup, ChannelArrivesOnALaterTick) {
  Oembed service;
  service.answer(kVideo,
                 HttpResponse{200, R"({"title":"Video","author_name":"  Some Channel \n","type":"video"})"});
  service.hold(kVideo);
  testing::ScopedEnv endpoint("LUMORA_OEMBED_URL", kEndpoint);
  ChannelCache cache(service.http.transport());  // the endpoint setting

  EXPECT_EQ(cache.channelFor(kVideo, 1000), std::nullopt);
  EXPECT_EQ(cache.channelFor(kVideo, 3000), std::nullopt);  // still pending: no second request
  service.release();
  cache.waitForLookups();
  EXPECT_EQ(cache.channelFor(kVideo, 5000), "Some Channel");
  // The service is asked with a second "?" inside the query, as it stands.
  std::vector<HttpRequest> sent = service.http.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].url,
            std::string(kEndpoint) + "?format=json&url=https://www.youtube.com/watch?v=Ab3_dE5-gH7");
}

TEST(ChannelLookup, AnswersThatNameNoChannelAreFinal) {
  struct Case {
    const char* what;
    HttpResponse answer;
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
    Oembed service;
    service.answer(kVideo, c.answer);
    ChannelCache cache(service.http.transport(), kEndpoint);
    cache.channelFor(kVideo, 1000);
    cache.waitForLookups();
    EXPECT_EQ(cache.channelFor(kVideo, 1000 + 3600000), std::nullopt) << c.what;
    cache.waitForLookups();
    EXPECT_EQ(service.asked(), 1u) << c.what;
  }
}

TEST(ChannelLookup, FailedLookupIsRetriedAfterFiveMinutes) {
  struct Case {
    const char* what;
    Result<HttpResponse> answer;
  };
  const Case cases[] = {
      {"an answer that is not JSON", HttpResponse{200, "<html>busy</html>"}},
      {"an unreachable endpoint", failure("Connection refused")},
  };
  for (const Case& c : cases) {
    Oembed service;
    service.answer(kVideo, c.answer);
    ChannelCache cache(service.http.transport(), kEndpoint);
    cache.channelFor(kVideo, 1000);  // the failed lookup starts at 1000 ms
    cache.waitForLookups();
    service.answer(kVideo, HttpResponse{200, R"({"author_name":"Back"})"});
    EXPECT_EQ(cache.channelFor(kVideo, 300999), std::nullopt) << c.what;
    cache.waitForLookups();
    EXPECT_EQ(service.asked(), 1u) << c.what << ": not before five minutes";
    EXPECT_EQ(cache.channelFor(kVideo, 301000), std::nullopt) << c.what;
    cache.waitForLookups();
    EXPECT_EQ(service.asked(), 2u) << c.what;
    EXPECT_EQ(cache.channelFor(kVideo, 301001), "Back") << c.what;
  }
}

TEST(ChannelLookup, FullCacheIsEmptiedBeforeTheNextVideo) {
  Oembed service;
  ChannelCache cache(service.http.transport(), kEndpoint);
  auto id = [](int i) {
    std::string text = "v" + std::to_string(i);
    return text + std::string(11 - text.size(), '_');
  };
  for (int i = 1; i < 2000; ++i) {
    cache.channelFor(id(i), 1000);
    if (i % 200 == 0) cache.waitForLookups();  // keeps the number of threads at once small
  }
  cache.waitForLookups();
  service.answer(id(0), HttpResponse{200, R"({"author_name":"Late"})"});
  service.hold(id(0));
  cache.channelFor(id(0), 1000);
  EXPECT_EQ(cache.size(), 2000u);
  cache.channelFor("new_video_1", 2000);
  EXPECT_EQ(cache.size(), 1u);
  service.release();
  cache.waitForLookups();
  EXPECT_EQ(cache.size(), 2u);  // the late answer is stored again
  EXPECT_EQ(cache.channelFor(id(0), 3000), "Late");
}

}  // namespace
}  // namespace lumora
