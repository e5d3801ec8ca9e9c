#include "collect/current_checkpoint.h"

#include <algorithm>

#include "collect/segment_builder.h"
#include "platform/log.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "store/segment_checkpoint.h"
#include "util/local_time.h"

namespace lumora {

std::optional<Result<void>> keepCheckpoint(Files& files, const std::filesystem::path& dataDir,
                                           const std::optional<Segment>& current,
                                           std::optional<CheckpointMark>& mark, int64_t nowMs) {
  if (dataDir.empty()) return std::nullopt;
  if (!current) {
    if (!mark) return std::nullopt;
    Result<void> removed = removeCheckpoint(files, dataDir);
    // One that could not be removed is tried again at the next call.
    if (removed) mark.reset();
    return removed;
  }
  const Segment& segment = *current;
  // The title changes with every sample in many applications and is not worth a write of its
  // own; the names are, since a segment of other names is another stretch of work.
  const bool longEnough = segment.endMs - segment.startMs >= kMinSegmentMs;
  bool due = !mark || mark->id != segment.id || mark->channel != segment.channel ||
             (longEnough && !mark->longEnough) || nowMs - mark->writtenAtMs >= kCheckpointEveryMs ||
             nowMs < mark->writtenAtMs;
  if (!due) return std::nullopt;
  Result<void> saved = saveCheckpoint(files, dataDir, segment);
  if (!saved) {
    mark.reset();
    return saved;
  }
  mark = CheckpointMark{segment.id, segment.channel, nowMs, longEnough};
  return saved;
}

void recoverCheckpoint(SharedState& shared) {
  const std::filesystem::path path = checkpointPath(shared.dataDir);
  Files& files = *shared.files;
  if (files.kind(path) == EntryKind::kMissing) return;
  std::optional<Segment> segment = loadCheckpoint(files, shared.dataDir);
  // Something that is not a segment this program could finish (damaged, not a regular file, a
  // link, a time without a date) is kept aside for a look, like any damaged file.
  if (!segment || dayFileName(segment->startMs).empty()) {
    writeLog("start: " + std::string(kCheckpointFile) + " holds no segment that can be finished; kept aside");
    if (Result<void> kept = keepAside(files, path, systemNowMs()); !kept) {
      writeLog("start: " + kept.error() + "; removed instead");
      dropCheckpoint(shared);
    }
    return;
  }
  const bool deletedAlready = shared.ledger.deletionQueued(segment->id);
  if (segment->endMs - segment->startMs >= kMinSegmentMs && !deletedAlready &&
      !isExcluded(shared.settings, segment->app)) {
    Result<void> stored = appendSegment(files, shared.dataDir, *segment);
    noteWrite(shared, kDaysWrites, stored);
    if (!stored) return;
  } else if (!deletedAlready &&
             shared.ledger.mayHaveBeenSentByLastRun(segment->id, shared.account.has_value())) {
    // The last run may have sent it while it was in progress, after the checkpoint was written;
    // unless it stored the segment, longer than this copy, on its way out.
    const std::vector<Segment> day = readDayFile(files, shared.dataDir, dayFileName(segment->startMs));
    if (std::ranges::none_of(day, [&](const Segment& stored) { return stored.id == segment->id; }))
      queueDeletion(shared, segment->id);
  }
  dropCheckpoint(shared);
}

}  // namespace lumora
