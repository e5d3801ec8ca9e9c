#pragma once

#include <optional>
#include <vector>

#include "store/records.h"

namespace lumora {

// The rule that decides the segment's goal: the first match when the rules are taken by kind,
// page rules first, then channel, title, site and app rules, keeping the list order within a
// kind. Patterns are compared trimmed and in lower case; a pattern of only white space matches
// nothing. Page and title rules look for the pattern inside the text, the others compare whole
// names. Nothing when no rule matches.
std::optional<Rule> matchRule(const Segment& segment, const std::vector<Rule>& rules);

}  // namespace lumora
