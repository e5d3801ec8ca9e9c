#include "goals/memo_keys.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace lumora {
namespace {

Segment segment(std::string app, std::optional<std::string> page,
                std::optional<std::string> channel = std::nullopt) {
  Segment s;
  s.id = "dev-1";
  s.app = std::move(app);
  s.page = std::move(page);
  s.channel = std::move(channel);
  return s;
}

TEST(RecognitionKeys, KeyTexts) {
  EXPECT_EQ(pageKey(segment("Chrome", "  Лекция ONE\t")), "page:chrome:лекция one");
  EXPECT_EQ(recognitionKey(segment("Chrome", "Video", " Big Channel ")), "channel:big channel");
  EXPECT_EQ(recognitionKey(segment("Chrome", "Video")), "page:chrome:video");
  // A channel alone names nothing the site could recognise.
  EXPECT_FALSE(pageKey(segment("chrome", std::nullopt, "Channel")));
  EXPECT_FALSE(recognitionKey(segment("chrome", std::nullopt, "Channel")));
}

TEST(RecognitionKeys, MemoKeyIsTheSha256InHex) {
  EXPECT_EQ(memoKey(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(memoKey("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FindMemo, PrefersTheChannelUnlessTheSiteWasUnsure) {
  const Segment video = segment("chrome", "Video", "Chan");
  const std::string channel = memoKey("channel:chan");
  const std::string page = memoKey("page:chrome:video");
  struct Case {
    const char* name;
    std::map<std::string, Memo> guesses;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no memo", {}, std::nullopt},
      {"channel answer beats page answer", {{channel, {"g1", 1, false}}, {page, {"g2", 1, false}}}, channel},
      {"unsure channel gives way to the page",
       {{channel, {"unsure", 1, false}}, {page, {"g2", 1, false}}},
       page},
      {"unsure channel alone", {{channel, {"unsure", 1, false}}}, channel},
      {"page alone", {{page, {"g2", 1, true}}}, page},
  };
  for (const Case& c : cases) EXPECT_EQ(findMemo(video, c.guesses), c.expected) << c.name;
  EXPECT_FALSE(findMemo(segment("chrome", std::nullopt, "Chan"), {{channel, {"g1", 1, false}}}));
}

TEST(PruneMemos, DropsOldOnesThenTheOldestBeyondTheLimit) {
  const int64_t now = 10'000'000'000;
  std::map<std::string, Memo> guesses;
  for (int i = 0; i < 5003; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%05d", i);
    guesses[key] = Memo{"g", now - 5003 + i, false};
  }
  pruneMemos(guesses, now);
  EXPECT_EQ(guesses.size(), 5000u);
  EXPECT_FALSE(guesses.contains("k00000"));
  EXPECT_FALSE(guesses.contains("k00002"));
  EXPECT_TRUE(guesses.contains("k00003"));

  std::map<std::string, Memo> aged = {{"old", {"g", now - kMemoMaxAgeMs, false}},
                                      {"young", {"g", now - kMemoMaxAgeMs + 1, false}}};
  pruneMemos(aged, now);
  EXPECT_EQ(aged.size(), 1u);
  EXPECT_TRUE(aged.contains("young"));
}

}  // namespace
}  // namespace lumora
