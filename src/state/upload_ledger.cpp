#include "state/upload_ledger.h"

#include <algorithm>

namespace lumora {

void UploadLedger::segmentDeleted(const std::string& id) {
  if (!deletionQueued(id)) record_.deleted.push_back(id);
}

bool UploadLedger::deletionQueued(const std::string& id) const {
  return std::ranges::find(record_.deleted, id) != record_.deleted.end();
}

void UploadLedger::ruleChanged(RuleChange change, const std::vector<std::string>& sendAgain) {
  record_.ruleChanges.push_back(std::move(change));
  for (const std::string& id : sendAgain) record_.sent.erase(id);
}

void UploadLedger::memoTaught(const std::string& memoKey, const std::string& goalId, int64_t atMs) {
  record_.guesses[memoKey] = Memo{.answer = goalId, .atMs = atMs, .taught = true};
}

bool UploadLedger::mayHaveBeenSent(const Segment& segment, bool connected) const {
  return record_.sent.contains(segment.id) || (connected && cycleCopiedAtMs_ >= segment.startMs);
}

bool UploadLedger::mayHaveBeenSentByLastRun(const std::string& id, bool connected) const {
  return connected || record_.sent.contains(id);
}

CycleTicket UploadLedger::startCycle(int64_t atMs) {
  cycleCopiedAtMs_ = std::max(cycleCopiedAtMs_, atMs);
  return CycleTicket{.snapshot = record_, .generation = generation_};
}

bool UploadLedger::finishCycle(const CycleTicket& ticket, SyncState result) {
  if (ticket.generation != generation_) return false;
  record_ = mergeCycle(ticket.snapshot, std::move(result), record_);
  return true;
}

void UploadLedger::reset() {
  record_ = SyncState{};
  cycleCopiedAtMs_ = 0;
  ++generation_;
}

SyncState mergeCycle(const SyncState& snapshot, SyncState result, const SyncState& live) {
  for (const std::string& id : live.deleted) {
    if (std::ranges::find(snapshot.deleted, id) == snapshot.deleted.end()) result.deleted.push_back(id);
  }
  const std::size_t kept = std::min(snapshot.ruleChanges.size(), live.ruleChanges.size());
  if (live.ruleChanges.size() > kept) {
    result.ruleChanges.insert(result.ruleChanges.end(),
                              live.ruleChanges.begin() + static_cast<std::ptrdiff_t>(kept),
                              live.ruleChanges.end());
    result.sent.clear();
  }
  for (const auto& [key, memo] : live.guesses) {
    auto before = snapshot.guesses.find(key);
    if (before == snapshot.guesses.end() || before->second != memo) result.guesses[key] = memo;
  }
  return result;
}

}  // namespace lumora
