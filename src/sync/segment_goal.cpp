#include "sync/segment_goal.h"

namespace lumora {

std::optional<std::string> segmentGoal(const SharedState& shared, const Segment& segment,
                                       const std::vector<std::string>& goalIds) {
  // Attribution by rules and recognition is not wired yet: no goal is known.
  return std::nullopt;
}

}  // namespace lumora
