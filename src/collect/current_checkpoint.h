#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"
#include "state/shared_state.h"

namespace lumora {

// A segment that goes on unchanged has its checkpoint brought up to date this often, so that a
// crash loses at most this much of it.
inline constexpr int64_t kCheckpointEveryMs = 60000;

// What the checkpoint on disk holds, so that it is replaced only when that is worth a write.
struct CheckpointMark {
  std::string id;
  std::optional<std::string> channel;
  int64_t writtenAtMs = 0;
  bool longEnough = false;  // the copy written lasted long enough to be kept
};

// Brings the checkpoint of the segment in progress (store/segment_checkpoint.h) in the data
// folder in line with `current` at `nowMs`: written when a segment opens, when its names change
// (it takes a channel), when it first lasts long enough to be kept (so that a kill then loses
// none of it), and while it goes on at most once every kCheckpointEveryMs; removed once no
// segment is in progress; all through `files`. Gives the outcome of the write or the removal when
// one was due, nothing otherwise; one that failed is tried again at the next call. `mark` is the caller's,
// kept from one call to the next; the collector calls this at every tick, with the lock that guards
// `current`, and notes a failed write as a failing write of days/.
std::optional<Result<void>> keepCheckpoint(Files& files, const std::filesystem::path& dataDir,
                                           const std::optional<Segment>& current,
                                           std::optional<CheckpointMark>& mark, int64_t nowMs);

// At start-up, before the workers run: finishes the segment that was in progress when the
// program last ended without storing it. A stretch of at least 30 s is stored in its day file
// (where it may be already); a shorter one, one whose deletion is queued and one of an excluded
// application are dropped, and their deletion is queued when a sync cycle may have sent them
// (an account is connected, or "sent" knows the id) and its day file does not hold the id (an
// older program stored the segment on quitting and left its early checkpoint behind). The
// checkpoint is then removed; it stays when the segment could not be stored, for the next start
// to try again. What is at its name and is not a segment that can be finished (damaged, a link)
// is kept aside.
void recoverCheckpoint(SharedState& shared) REQUIRES(shared.mutex);

}  // namespace lumora
