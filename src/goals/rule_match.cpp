#include "goals/rule_match.h"

#include <string>

#include "platform/text.h"
#include "util/text.h"

namespace lumora {
namespace {

int priority(RuleKind kind) {
  switch (kind) {
    case RuleKind::kPage:
      return 0;
    case RuleKind::kChannel:
      return 1;
    case RuleKind::kTitle:
      return 2;
    case RuleKind::kSite:
      return 3;
    case RuleKind::kApp:
      return 4;
  }
  return 4;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool matches(const Segment& s, RuleKind kind, const std::string& pattern) {
  switch (kind) {
    case RuleKind::kPage:
      return s.page && contains(toLowerUnicode(*s.page), pattern);
    case RuleKind::kChannel:
      return s.channel && toLowerUnicode(trimWhiteSpace(*s.channel)) == pattern;
    case RuleKind::kTitle:
      return contains(toLowerUnicode(s.title), pattern) ||
             (s.page && contains(toLowerUnicode(*s.page), pattern));
    case RuleKind::kSite:
      return s.site && toLowerUnicode(*s.site) == pattern;
    case RuleKind::kApp:
      return toLowerUnicode(s.app) == pattern;
  }
  return false;
}

}  // namespace

std::optional<Rule> matchRule(const Segment& segment, const std::vector<Rule>& rules) {
  // One pass per priority keeps the list order within a kind without copying the rules.
  for (int p = 0; p <= 4; ++p) {
    for (const Rule& rule : rules) {
      if (priority(rule.kind) != p) continue;
      const std::string pattern = toLowerUnicode(trimWhiteSpace(rule.pattern));
      if (!pattern.empty() && matches(segment, rule.kind, pattern)) return rule;
    }
  }
  return std::nullopt;
}

}  // namespace lumora
