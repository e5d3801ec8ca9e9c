#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/records.h"

namespace lumora {

// What a sync cycle takes from the ledger when it starts: the bookkeeping it works on, and which
// life of the ledger it belongs to.
struct CycleTicket {
  SyncState snapshot;
  uint64_t generation = 0;
};

// The upload ledger: what this computer still owes the account's backend and what it has told it
// already. It holds the bookkeeping of sync.json and the moment the latest sync cycle took its
// copy, and changes them only through the operations below, so that the commands, the collector
// and the sync worker each say what happened and the ledger alone decides what that means for
// the upload. A sync cycle works on the copy that startCycle gives it, without any lock, and
// hands what it made of it to finishCycle, which keeps what was queued meanwhile.
//
// The ledger takes no lock and does no input or output: it lives in SharedState, under its lock,
// and the caller saves record() to sync.json after a change.
class UploadLedger {
 public:
  UploadLedger() = default;
  // The bookkeeping as sync.json held it when the program started.
  explicit UploadLedger(SyncState stored) : record_(std::move(stored)) {}

  // What sync.json holds.
  const SyncState& record() const { return record_; }
  // The recognition answers remembered per memo key.
  const std::map<std::string, Memo>& memos() const { return record_.guesses; }

  // A segment was deleted on this computer, so the account's row of it (if any) goes too. An id
  // is queued once: deleting it again while queued changes nothing.
  void segmentDeleted(const std::string& id);
  bool deletionQueued(const std::string& id) const;

  // A rule was changed in the window: the change is queued for upload, and the segments of
  // `sendAgain` (today's) go up again with the attribution it gives them.
  void ruleChanged(RuleChange change, const std::vector<std::string>& sendAgain);

  // The running smart timer taught that what `memoKey` names is work on `goalId`; the next cycle
  // passes this on to the site.
  void memoTaught(const std::string& memoKey, const std::string& goalId, int64_t atMs);

  // Whether the account may hold a row of the segment: its upload was confirmed, or, while
  // `connected`, a cycle took its copy after the segment began (the segment in progress goes up
  // with every cycle, before it is finished).
  bool mayHaveBeenSent(const Segment& segment, bool connected) const;
  // The same for a segment that the last run left in progress. The cycles of that run are
  // unknown to this one, and one of them may have sent the segment without its upload reaching
  // sync.json, so any segment may have gone while `connected`.
  bool mayHaveBeenSentByLastRun(const std::string& id, bool connected) const;

  // A sync cycle takes its copy of the bookkeeping at `atMs`: whatever began by then may go up
  // with it.
  CycleTicket startCycle(int64_t atMs);
  // The cycle of `ticket` gave `result`, what it made of its copy: what it confirmed (rows and
  // deletions sent, rule changes uploaded, memos learned), also when it failed part way. Merged
  // with what was queued since the copy (mergeCycle). Returns false and changes nothing when the
  // ledger was reset since: that result is bookkeeping of an account that is gone.
  bool finishCycle(const CycleTicket& ticket, SyncState result);

  // The computer was disconnected: nothing is owed to any account, and nothing that was sent
  // concerns the next one.
  void reset();

 private:
  SyncState record_;
  // When the latest cycle took its copy, the segment in progress among what it uploads.
  int64_t cycleCopiedAtMs_ = 0;
  // Counts the resets, so that a cycle that outlived one is known.
  uint64_t generation_ = 0;
};

// How finishCycle merges. `result` is what a cycle made of `snapshot`; `live` is the ledger's
// record now, which may have gained deletions, rule changes and memos meanwhile. The merged
// record is the result plus: the deletions `live` queued that `snapshot` did not hold; the rule
// changes queued after the snapshot, with "sent" emptied when there are any, since every segment
// goes up again under a new rule; the memos `live` added or changed. "sent", "tail" and
// "otherGoalEndMs" are the result's.
SyncState mergeCycle(const SyncState& snapshot, SyncState result, const SyncState& live);

}  // namespace lumora
