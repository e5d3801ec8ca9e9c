#include "collect/current_checkpoint.h"

#include <algorithm>

#include "collect/segment_builder.h"
#include "store/day_files.h"
#include "store/segment_checkpoint.h"

namespace lumora {

void keepCheckpoint(SharedState& shared, std::optional<CheckpointMark>& mark, int64_t nowMs) {
  if (shared.dataDir.empty()) return;
  if (!shared.current) {
    if (mark) removeCheckpoint(shared.dataDir);
    mark.reset();
    return;
  }
  const Segment& segment = *shared.current;
  // The title changes with every sample in many applications and is not worth a write of its
  // own; the names are, since a segment of other names is another stretch of work.
  const bool longEnough = segment.endMs - segment.startMs >= kMinSegmentMs;
  bool due = !mark || mark->id != segment.id || mark->channel != segment.channel ||
             (longEnough && !mark->longEnough) || nowMs - mark->writtenAtMs >= kCheckpointEveryMs ||
             nowMs < mark->writtenAtMs;
  if (!due) return;
  Result<void> saved = saveCheckpoint(shared.dataDir, segment);
  noteWrite(shared, kDaysWrites, saved);
  if (!saved) {
    mark.reset();
    return;
  }
  mark = CheckpointMark{segment.id, segment.channel, nowMs, longEnough};
}

void recoverCheckpoint(SharedState& shared) {
  std::optional<Segment> segment = loadCheckpoint(shared.dataDir);
  // Nothing there, or nothing that could ever be finished (no segment, a time without a date).
  if (!segment || dayFileName(segment->startMs).empty()) {
    removeCheckpoint(shared.dataDir);
    return;
  }
  const std::vector<std::string>& deleted = shared.sync.deleted;
  bool deletedAlready = std::ranges::find(deleted, segment->id) != deleted.end();
  if (segment->endMs - segment->startMs >= kMinSegmentMs && !deletedAlready &&
      !isExcluded(shared.settings, segment->app)) {
    Result<void> stored = appendSegment(shared.dataDir, *segment);
    noteWrite(shared, kDaysWrites, stored);
    if (!stored) return;
  } else if (!deletedAlready && (shared.account || shared.sync.sent.contains(segment->id))) {
    // The last run may have sent it while it was in progress, after the checkpoint was written;
    // unless it stored the segment, longer than this copy, on its way out.
    const std::vector<Segment> day = readDayFile(shared.dataDir, dayFileName(segment->startMs));
    if (std::ranges::none_of(day, [&](const Segment& stored) { return stored.id == segment->id; }))
      queueDeletion(shared, segment->id);
  }
  removeCheckpoint(shared.dataDir);
}

}  // namespace lumora
