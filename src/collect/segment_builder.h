#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "collect/sample.h"
#include "state/shared_state.h"
#include "store/records.h"

namespace lumora {

// Stretches shorter than this are never kept.
inline constexpr int64_t kMinSegmentMs = 30000;
// A sample at most this long after the segment's last moment may still continue it.
inline constexpr int64_t kContinuationMs = 30000;

// Turns a recorded sample (its `app` not empty) into the values of a segment and extends the
// segment in progress with them, or finishes it and opens a new one. Gives the finished segment
// when it is long enough to keep; the caller hands it to storeFinished.
[[nodiscard]] std::optional<Segment> recordSample(SharedState& shared, const Sample& sample)
    REQUIRES(shared.mutex);

// Stores a finished segment (when given) in its day file, after those that wait from failed
// writes. One that cannot be written stays in memory (`unsaved`) and is written again on the
// collector's next tick and whenever another write succeeds; the failure is shown meanwhile. The
// checkpoint of the segment goes once it is stored.
void storeFinished(SharedState& shared, std::optional<Segment> finished) REQUIRES(shared.mutex);

// Takes the segment in progress out of `current`. It ends at its last observed moment, or at
// `endMs` when given (never before its start); shorter than 30 s it is dropped and nothing is
// returned, its checkpoint is removed, and its deletion is queued when a sync cycle may have sent
// it while it was in progress.
[[nodiscard]] std::optional<Segment> finishCurrent(SharedState& shared,
                                                   std::optional<int64_t> endMs = std::nullopt)
    REQUIRES(shared.mutex);

}  // namespace lumora
