#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/records.h"

namespace lumora {

// The goal a segment belongs to: a goal id of `goalIds`, "other", or nothing when unknown. The
// account's rules decide first; then the recognition answers remembered in `memos` (memo key to
// memo), when the answer is one of `goalIds` or "other".
std::optional<std::string> segmentGoal(const std::vector<Rule>& rules,
                                       const std::map<std::string, Memo>& memos, const Segment& segment,
                                       const std::vector<std::string>& goalIds);

}  // namespace lumora
