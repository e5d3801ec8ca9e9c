#include "sync/recognition.h"

#include <gtest/gtest.h>

#include "goals/memo_keys.h"

namespace lumora {
namespace {

constexpr int64_t kNow = 1700000000000;

Segment segment(std::string id, int64_t lengthMs, std::string app, std::optional<std::string> page,
                std::optional<std::string> channel = std::nullopt) {
  Segment s;
  s.id = std::move(id);
  s.startMs = kNow - 600000;
  s.endMs = s.startMs + lengthMs;
  s.app = std::move(app);
  s.page = std::move(page);
  s.channel = std::move(channel);
  s.title = "window title";
  return s;
}

std::vector<std::string> keysOf(const std::vector<RecognitionItem>& items) {
  std::vector<std::string> keys;
  for (const RecognitionItem& item : items) keys.push_back(item.key);
  return keys;
}

TEST(AskingBatch, OneQuestionPerPageOrChannel) {
  const std::vector<Segment> segments = {
      segment("a", 59999, "chrome", "Short"),
      segment("b", 60000, "chrome", "Docs"),
      segment("c", 90000, "Chrome", "  DOCS "),
      segment("d", 90000, "chrome", "Video 1", "Chan"),
      segment("e", 90000, "chrome", "Video 2", " chan"),
      segment("f", 90000, "chrome", std::nullopt, "Chan without page"),
      segment("g", 90000, "code", "known.cpp"),
  };
  const std::map<std::string, Memo> guesses = {{memoKey("page:code:known.cpp"), {"unsure", kNow, false}}};
  EXPECT_EQ(keysOf(askingBatch(segments, guesses)),
            (std::vector<std::string>{"page:chrome:docs", "channel:chan"}));
}

TEST(AskingBatch, StopsAtTwentyItems) {
  std::vector<Segment> segments;
  for (int i = 0; i < 25; ++i) segments.push_back(segment("s", 60000, "app", "page " + std::to_string(i)));
  const std::vector<RecognitionItem> items = askingBatch(segments, {});
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(items.back().key, "page:app:page 19");
}

TEST(TeachingBatch, PassesOnTaughtPagesOnce) {
  const std::vector<Segment> segments = {
      segment("a", 1000, "code", "main.cpp"), segment("b", 1000, "code", "main.cpp"),
      segment("c", 1000, "code", "other.cpp"), segment("d", 1000, "code", std::nullopt)};
  const std::map<std::string, Memo> guesses = {{memoKey("page:code:main.cpp"), {"g1", kNow, true}},
                                               {memoKey("page:code:other.cpp"), {"g1", kNow, false}}};
  const std::vector<RecognitionItem> items = teachingBatch(segments, guesses);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].key, "page:code:main.cpp");
  EXPECT_EQ(items[0].taught, "g1");
  EXPECT_EQ(items[0].segment.id, "a");
}

TEST(RecognitionBody, CarriesNamesInClearButNoIdsOrTimes) {
  std::vector<Goal> goals;
  for (int i = 0; i < 31; ++i)
    goals.push_back({"g" + std::to_string(i), std::string(301, 'n'), "#000", std::nullopt});
  goals[0].description = std::string(299, 'd') + "éé";
  Segment video = segment("dev-1", 60000, "chrome", "Лекция", " Chan ");
  video.site = "youtube.com";
  Segment plain = segment("dev-2", 60000, "term", std::nullopt);
  const Json body =
      recognitionBody(systemFiles(), goals, {{"channel:chan", video, std::nullopt}, {"k2", plain, "g3"}});

  ASSERT_EQ(body["goals"].size(), 30u);
  EXPECT_EQ(body["goals"][0]["name"].get<std::string>().size(), 300u);
  EXPECT_EQ(body["goals"][0]["description"], std::string(299, 'd') + "é");
  EXPECT_TRUE(body["goals"][1]["description"].is_null());
  EXPECT_EQ(body["items"][0],
            *parseJsonStrict(R"({"app":"chrome","channel":" Chan ","file":[],"key":"channel:chan",
      "site":"youtube.com","timerGoal":null,"title":"Лекция"})"));
  EXPECT_EQ(body["items"][1]["title"], "window title");
  EXPECT_TRUE(body["items"][1]["site"].is_null());
  EXPECT_EQ(body["items"][1]["timerGoal"], "g3");
  EXPECT_EQ(dumpCompact(body).find("dev-1"), std::string::npos);
}

TEST(StoreAnswers, AnswersBecomeMemos) {
  std::map<std::string, Memo> guesses = {{memoKey("taught"), {"g1", 1, true}},
                                         {memoKey("moved"), {"g1", 1, true}}};
  const std::vector<RecognitionItem> items = {
      {"asked", {}, std::nullopt}, {"taught", {}, "g1"}, {"moved", {}, "g1"}};
  const Json reply = *parseJsonStrict(R"({"answers":[
      {"key":"asked","goal":7},
      {"key":"taught","goal":"unsure"},
      {"key":"moved","goal":"g2"},
      {"key":"never asked","goal":"g2"},
      {"goal":"g2"}, {"key":5,"goal":"g2"}, "junk"]})");
  storeAnswers(reply, items, guesses, kNow);
  const std::map<std::string, Memo> expected = {{memoKey("asked"), {"unsure", kNow, false}},
                                                {memoKey("taught"), {"g1", kNow, false}},
                                                {memoKey("moved"), {"g2", kNow, false}},
                                                {memoKey("never asked"), {"g2", kNow, false}}};
  EXPECT_EQ(guesses, expected);

  std::map<std::string, Memo> untouched = guesses;
  storeAnswers(*parseJsonStrict(R"({"answers":{"key":"asked"}})"), items, untouched, kNow + 1);
  storeAnswers(*parseJsonStrict(R"([{"key":"asked","goal":"g9"}])"), items, untouched, kNow + 1);
  EXPECT_EQ(untouched, guesses);
}

}  // namespace
}  // namespace lumora
