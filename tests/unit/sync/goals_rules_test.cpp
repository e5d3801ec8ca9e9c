#include "sync/goals_rules.h"

#include <gtest/gtest.h>

#include "account/backend_client.h"
#include "account/field_encryption.h"

namespace lumora {
namespace {

const std::vector<uint8_t> kKey(32, 7);

Json parse(std::string_view text) { return *parseJsonStrict(text); }

TEST(RuleChangeRow, EncryptsThePatternForTheRuleAndMarksRemovals) {
  const RuleChange change{"r-1", "site", "github.com", std::nullopt, true};
  const Json row = ruleChangeRow(change, kKey, 1700000000123).value();
  EXPECT_EQ(row["id"], "r-1");
  EXPECT_EQ(row["kind"], "site");
  EXPECT_TRUE(row["goal_id"].is_null());
  EXPECT_EQ(row["updated_at"], "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(row["deleted_at"], row["updated_at"]);
  EXPECT_EQ(decryptField(kKey, row["pattern"].get<std::string>(), ruleAssociatedData("r-1")), "github.com");
  EXPECT_FALSE(decryptField(kKey, row["pattern"].get<std::string>(), ruleAssociatedData("r-2")));

  const Json kept = ruleChangeRow({"r-2", "app", "code", "g-1", false}, kKey, 0).value();
  EXPECT_TRUE(kept["deleted_at"].is_null());
  EXPECT_EQ(kept["goal_id"], "g-1");
}

TEST(RuleChanges, APatternThatCannotBeSealedSendsNothingAndStaysQueued) {
  const Account account;
  int requests = 0;
  SyncContext context{.account = account, .key = std::vector<uint8_t>(16, 7), .deviceId = "0a1b2c3d"};
  context.transport = [&](const HttpRequest&) -> Result<HttpResponse> {
    ++requests;
    return HttpResponse{201, ""};
  };
  SyncState sync;
  sync.ruleChanges = {{"r-1", "site", "github.com", std::nullopt, false}};
  Result<void> sent = uploadRuleChanges(context, sync);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), kSealingFailed);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(sync.ruleChanges.size(), 1u);
}

TEST(RulesFromRows, KeepsOnlyWellFormedRules) {
  const auto sealed = [](const char* id, const char* pattern) {
    return Json(encryptField(kKey, pattern, ruleAssociatedData(id)).value());
  };
  Json rows = Json::array({
      {{"id", "a"}, {"kind", "app"}, {"pattern", sealed("a", "code")}, {"goal_id", "g"}},
      {{"id", "b"}, {"kind", "App"}, {"pattern", sealed("b", "code")}, {"goal_id", "g"}},
      {{"id", "c"}, {"kind", "title"}, {"pattern", "plain text"}, {"goal_id", "g"}},
      {{"id", "d"}, {"kind", "site"}, {"pattern", sealed("other id", "x.org")}},
      {{"kind", "site"}, {"pattern", sealed("e", "x.org")}},
      {{"id", "f"}, {"kind", "channel"}, {"pattern", sealed("f", "Chan")}, {"goal_id", 5}},
      "not a row",
  });
  EXPECT_EQ(rulesFromRows(rows, kKey), (std::vector<Rule>{{"a", RuleKind::kApp, "code", "g"},
                                                          {"f", RuleKind::kChannel, "Chan", std::nullopt}}));
  EXPECT_TRUE(rulesFromRows(parse(R"({"id":"a"})"), kKey).empty());
}

TEST(GoalsFromRows, KindsNamesColorsAndDescriptions) {
  Json rows = Json::array({
      {{"id", "g1"},
       {"name", encryptField(kKey, "Thesis", goalNameAssociatedData("g1")).value()},
       {"color", "#112233"},
       {"kind", "time"},
       {"description", encryptField(kKey, "Chapter 2", goalDescriptionAssociatedData("g1")).value()}},
      {{"id", "g2"}, {"name", "Plain name"}, {"kind", nullptr}, {"description", ""}},
      {{"id", "g3"}, {"name", "Habit"}, {"kind", "habit"}},
      {{"id", "g4"}, {"name", encryptField(kKey, "Wrong id", goalNameAssociatedData("gX")).value()}},
      {{"id", "g5"},
       {"name", 12},
       {"kind", "check"},
       {"description", encryptField(kKey, "x", goalDescriptionAssociatedData("gX")).value()}},
      {{"name", "No id"}},
      {{"id", "g6"}, {"name", "enc1"}},
  });
  const std::vector<Goal> expected = {{"g1", "Thesis", "#112233", "Chapter 2"},
                                      {"g2", "Plain name", "#808080", ""},
                                      {"g5", "", "#808080", std::nullopt},
                                      {"g6", "enc1", "#808080", std::nullopt}};
  EXPECT_EQ(goalsFromRows(rows, kKey), expected);
  EXPECT_TRUE(goalsFromRows(parse("{}"), kKey).empty());
}

TEST(AccountSettingsFromRows, TakesOnlyWellTypedValues) {
  struct Case {
    const char* rows;
    std::optional<bool> recognize;
    std::optional<uint32_t> dayStartHour;
  };
  const Case cases[] = {
      {R"([{"recognize":true,"day_start_hour":5}])", true, 5},
      {R"([{"recognize":"true","day_start_hour":"5"}])", std::nullopt, std::nullopt},
      {R"([{"recognize":false,"day_start_hour":-1}])", false, std::nullopt},
      {R"([{"day_start_hour":4.5}])", std::nullopt, std::nullopt},
      {R"([{"day_start_hour":4294967296}])", std::nullopt, std::nullopt},
      {R"([{"day_start_hour":7},{"day_start_hour":5}])", std::nullopt, 7},
      {R"([])", std::nullopt, std::nullopt},
      {R"({"recognize":true})", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const AccountSettings settings = accountSettingsFromRows(parse(c.rows));
    EXPECT_EQ(settings.recognize, c.recognize) << c.rows;
    EXPECT_EQ(settings.dayStartHour, c.dayStartHour) << c.rows;
  }
}

}  // namespace
}  // namespace lumora
