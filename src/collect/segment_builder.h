#pragma once

#include <cstdint>
#include <optional>

#include "app/shared_state.h"
#include "store/records.h"

namespace lumora {

// Stretches shorter than this are never kept.
inline constexpr int64_t kMinSegmentMs = 30000;

// Takes the segment in progress out of `current`. It ends at its last observed moment, or at
// `endMs` when given (never before its start); shorter than 30 s it is dropped and nothing is
// returned.
std::optional<Segment> finishCurrent(SharedState& shared, std::optional<int64_t> endMs = std::nullopt)
    REQUIRES(shared.mutex);

}  // namespace lumora
