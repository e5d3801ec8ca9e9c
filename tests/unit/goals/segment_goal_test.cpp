#include "goals/segment_goal.h"

#include <gtest/gtest.h>

#include "goals/memo_keys.h"

namespace lumora {
namespace {

TEST(SegmentGoal, RulesFirstThenUsableMemos) {
  Segment page;
  page.app = "code";
  page.page = "main.cpp";
  Segment game;
  game.app = "game";
  const std::string key = memoKey("page:code:main.cpp");

  const std::vector<Rule> rules = {{"r1", RuleKind::kApp, "game", std::nullopt},
                                   {"r2", RuleKind::kApp, "code", "g1"}};
  const std::map<std::string, Memo> unsure = {{key, Memo{"unsure", 1, false}}};
  EXPECT_EQ(segmentGoal(rules, unsure, game, {"g1"}), "other");
  EXPECT_EQ(segmentGoal(rules, unsure, page, {"g1"}), "g1");

  struct Case {
    const char* answer;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"g2", "g2"}, {"other", "other"}, {"unsure", std::nullopt}, {"archived", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(segmentGoal({}, {{key, Memo{c.answer, 1, false}}}, page, {"g1", "g2"}), c.expected) << c.answer;
  }
  EXPECT_EQ(segmentGoal({}, {}, page, {"g1"}), std::nullopt);
}

}  // namespace
}  // namespace lumora
