#include "collect/segment_builder.h"

#include <algorithm>

namespace lumora {

std::optional<Segment> finishCurrent(SharedState& shared, std::optional<int64_t> endMs) {
  if (!shared.current) return std::nullopt;
  Segment segment = std::move(*shared.current);
  shared.current.reset();
  int64_t end = endMs ? std::max(segment.startMs, *endMs) : segment.endMs;
  if (end - segment.startMs < kMinSegmentMs) return std::nullopt;
  segment.endMs = end;
  return segment;
}

}  // namespace lumora
