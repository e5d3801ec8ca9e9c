#include "goals/segment_goal.h"

#include <gtest/gtest.h>

#include "goals/memo_keys.h"

namespace lumora {
namespace {

TEST(SegmentGoal, RulesFirstThenUsableMemos) {
  SharedState shared;
  Segment page;
  page.app = "code";
  page.page = "main.cpp";
  Segment game;
  game.app = "game";
  const std::string key = memoKey("page:code:main.cpp");

  MutexLock lock(shared.mutex);
  shared.rules = {{"r1", RuleKind::kApp, "game", std::nullopt}, {"r2", RuleKind::kApp, "code", "g1"}};
  EXPECT_EQ(segmentGoal(shared, game, {"g1"}), "other");
  EXPECT_EQ(segmentGoal(shared, page, {"g1"}), "g1");

  shared.rules.clear();
  struct Case {
    const char* answer;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"g2", "g2"}, {"other", "other"}, {"unsure", std::nullopt}, {"archived", std::nullopt}};
  for (const Case& c : cases) {
    SyncState remembered;
    remembered.guesses = {{key, Memo{c.answer, 1, false}}};
    shared.ledger = UploadLedger(remembered);
    EXPECT_EQ(segmentGoal(shared, page, {"g1", "g2"}), c.expected) << c.answer;
  }
  shared.ledger = UploadLedger{};
  EXPECT_EQ(segmentGoal(shared, page, {"g1"}), std::nullopt);
}

}  // namespace
}  // namespace lumora
