#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/shared_state.h"
#include "store/records.h"

namespace lumora {

// The goal a segment belongs to: a goal id of `goalIds`, "other", or nothing when unknown. Reads
// the rules and the remembered recognition answers; the caller holds the lock.
std::optional<std::string> segmentGoal(const SharedState& shared, const Segment& segment,
                                       const std::vector<std::string>& goalIds) REQUIRES(shared.mutex);

}  // namespace lumora
