#include "goals/rule_match.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

Segment segment(std::string app, std::optional<std::string> site = std::nullopt,
                std::optional<std::string> page = std::nullopt,
                std::optional<std::string> channel = std::nullopt, std::string title = "") {
  return Segment{
      "dev-1",         0, 60000, std::move(app), std::move(site), std::move(page), std::move(channel),
      std::move(title)};
}

Rule rule(std::string id, RuleKind kind, std::string pattern, std::optional<std::string> goal = "g") {
  return Rule{std::move(id), kind, std::move(pattern), std::move(goal)};
}

std::optional<std::string> matchedId(const Segment& s, const std::vector<Rule>& rules) {
  const std::optional<Rule> r = matchRule(s, rules);
  return r ? std::optional(r->id) : std::nullopt;
}

TEST(MatchRule, PageRuleWinsOverEarlierSiteAndAppRules) {
  const Segment s = segment("Code.EXE", std::nullopt, "REPORT draft.docx");
  const std::vector<Rule> rules = {rule("site", RuleKind::kSite, "example.com"),
                                   rule("app", RuleKind::kApp, "code.exe"),
                                   rule("page", RuleKind::kPage, " report ")};
  EXPECT_EQ(matchedId(s, rules), "page");
  EXPECT_EQ(matchedId(s, {rules[0], rules[1]}), "app");
}

TEST(MatchRule, KindPriorityThenListOrder) {
  const Segment s = segment("chrome", "video.example", "Lesson one", "Chan", "Lesson one - Video");
  const std::vector<Rule> rules = {
      rule("app", RuleKind::kApp, "chrome"),     rule("site", RuleKind::kSite, "video.example"),
      rule("title1", RuleKind::kTitle, "video"), rule("title2", RuleKind::kTitle, "lesson"),
      rule("chan", RuleKind::kChannel, "chan"),
  };
  EXPECT_EQ(matchedId(s, rules), "chan");
  EXPECT_EQ(matchedId(s, {rules[0], rules[1], rules[2], rules[3]}), "title1");
  EXPECT_EQ(matchedId(s, {rules[0], rules[1]}), "site");
}

TEST(MatchRule, HowEachKindCompares) {
  struct Case {
    const char* name;
    Segment segment;
    Rule rule;
    bool matches;
  };
  const Case cases[] = {
      {"channel differs only by case and outer spaces",
       segment("chrome", "youtube.com", "v", "  Some Channel "),
       rule("r", RuleKind::kChannel, "some channel"), true},
      {"channel is compared whole", segment("chrome", "youtube.com", "v", "Some Channel"),
       rule("r", RuleKind::kChannel, "some"), false},
      {"site equal apart from case", segment("chrome", "GitHub.com"),
       rule("r", RuleKind::kSite, "github.com"), true},
      {"a longer host that ends with the site", segment("chrome", "gist.github.com"),
       rule("r", RuleKind::kSite, "github.com"), false},
      {"site rule without a site", segment("chrome"), rule("r", RuleKind::kSite, "github.com"), false},
      {"app compared whole, case ignored", segment("Firefox"), rule("r", RuleKind::kApp, "FIREFOX"), true},
      {"app prefix is not a match", segment("firefox-esr"), rule("r", RuleKind::kApp, "firefox"), false},
      {"title rule looks into the title",
       segment("term", std::nullopt, std::nullopt, std::nullopt, "Build LOG"),
       rule("r", RuleKind::kTitle, "log"), true},
      {"title rule looks into the page too", segment("term", std::nullopt, "Notes.TXT"),
       rule("r", RuleKind::kTitle, "notes"), true},
      {"page rule needs a page", segment("term", std::nullopt, std::nullopt, std::nullopt, "notes"),
       rule("r", RuleKind::kPage, "notes"), false},
      {"Unicode lower case", segment("x", std::nullopt, "ОТЧЁТ за май"), rule("r", RuleKind::kPage, "отчёт"),
       true},
      {"a pattern of only spaces matches nothing", segment("x", std::nullopt, "a b"),
       rule("r", RuleKind::kTitle, " \u00a0 "), false},
      {"an empty pattern matches nothing", segment(""), rule("r", RuleKind::kApp, ""), false},
  };
  for (const Case& c : cases) EXPECT_EQ(matchRule(c.segment, {c.rule}).has_value(), c.matches) << c.name;
}

TEST(MatchRule, RuleWithoutGoalIsStillTheMatch) {
  const std::optional<Rule> r =
      matchRule(segment("game"),
                {rule("other", RuleKind::kApp, "game", std::nullopt), rule("later", RuleKind::kApp, "game")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "other");
  EXPECT_FALSE(r->goalId);
}

}  // namespace
}  // namespace lumora
