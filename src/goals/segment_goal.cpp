#include "goals/segment_goal.h"

#include <algorithm>

#include "goals/memo_keys.h"
#include "goals/rule_match.h"

namespace lumora {

std::optional<std::string> segmentGoal(const std::vector<Rule>& rules,
                                       const std::map<std::string, Memo>& memos, const Segment& segment,
                                       const std::vector<std::string>& goalIds) {
  if (const std::optional<Rule> rule = matchRule(segment, rules)) return rule->goalId.value_or("other");
  const std::optional<std::string> key = findMemo(segment, memos);
  if (!key) return std::nullopt;
  const std::string& answer = memos.at(*key).answer;
  if (answer == "other" || std::find(goalIds.begin(), goalIds.end(), answer) != goalIds.end()) return answer;
  return std::nullopt;
}

}  // namespace lumora
