#include "collect/segment_builder.h"

#include <algorithm>

#include "naming/segment_names.h"
#include "util/text.h"

namespace lumora {
namespace {

// The texts of a sample that name its segment.
WindowTexts windowTextsOf(const Sample& sample) {
  return {.app = sample.app,
          .title = sample.title,
          .site = sample.site,
          .channel = sample.channel,
          .mediaTitle = sample.mediaTitle,
          .mediaFile = sample.mediaFile};
}

bool continues(const Segment& segment, const Sample& sample, const SegmentNames& values) {
  if (!equalsIgnoringAsciiCase(segment.app, sample.app)) return false;
  if (segment.site != values.site || segment.page != values.page) return false;
  if (segment.channel && values.channel && *segment.channel != *values.channel) return false;
  // A sample from before the segment's last moment: the clock was set back, and nothing measured
  // from the new time fits the old stretch.
  const int64_t gap = sample.atMs - segment.endMs;
  return gap >= 0 && gap <= kContinuationMs;
}

}  // namespace

std::optional<Segment> recordSample(SharedState& shared, const Sample& sample) {
  SegmentNames values = segmentNames(windowTextsOf(sample));
  int64_t now = sample.atMs;
  if (shared.current && continues(*shared.current, sample, values)) {
    Segment& segment = *shared.current;
    segment.endMs = now;
    segment.title = sample.title;
    if (!segment.channel) segment.channel = values.channel;
    return std::nullopt;
  }

  std::optional<Segment> finished;
  if (shared.current) {
    // After a long gap the segment ends where it was last seen; otherwise at the switch. A sample
    // from before its last moment (the clock was set back) cannot cut it short either.
    const int64_t gap = now - shared.current->endMs;
    finished = gap > kContinuationMs || gap < 0 ? finishCurrent(shared) : finishCurrent(shared, now);
  }
  shared.current = Segment{
      .id = shared.settings.deviceId + "-" + std::to_string(now),
      .startMs = now,
      .endMs = now,
      .app = sample.app,
      .site = std::move(values.site),
      .page = std::move(values.page),
      .channel = std::move(values.channel),
      .title = sample.title,
  };
  return finished;
}

void storeFinished(SharedState& shared, std::optional<Segment> finished) {
  if (finished) {
    std::string id = finished->id;
    shared.unsaved.push_back(std::move(*finished));
    storeUnsaved(shared);
    // The checkpoint still holds this segment: the next one's is written after it is stored.
    const bool stored =
        std::ranges::none_of(shared.unsaved, [&](const Segment& waiting) { return waiting.id == id; });
    if (stored && (!shared.current || shared.current->id != id)) dropCheckpoint(shared);
    return;
  }
  if (!shared.unsaved.empty()) storeUnsaved(shared);
}

std::optional<Segment> finishCurrent(SharedState& shared, std::optional<int64_t> endMs) {
  if (!shared.current) return std::nullopt;
  Segment segment = std::move(*shared.current);
  shared.current.reset();
  int64_t end = endMs ? std::max(segment.startMs, *endMs) : segment.endMs;
  if (end - segment.startMs < kMinSegmentMs) {
    // A sync cycle that took its copy during the stretch sent it while it was in progress; the
    // account must not keep what this computer does not.
    if (mayHaveBeenSent(shared, segment)) queueDeletion(shared, segment.id);
    dropCheckpoint(shared);
    return std::nullopt;
  }
  segment.endMs = end;
  return segment;
}

}  // namespace lumora
