#include "state/shared_state.h"

#include <algorithm>

#include "platform/log.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "store/segment_checkpoint.h"
#include "util/text.h"

namespace lumora {

bool isActive(const Settings& settings, int64_t nowMs) {
  return settings.recording && !(settings.pausedUntilMs && nowMs < *settings.pausedUntilMs);
}

bool endFarPause(Settings& settings, int64_t nowMs, std::string_view who) {
  if (!settings.pausedUntilMs || *settings.pausedUntilMs <= nowMs + kMaxPauseAheadMs) return false;
  writeLog(std::string(who) + ": a pause until " + std::to_string(*settings.pausedUntilMs) +
           " is not one the program set");
  settings.pausedUntilMs.reset();
  return true;
}

bool isExcluded(const Settings& settings, std::string_view app) {
  return std::ranges::any_of(settings.excluded,
                             [&](const std::string& entry) { return equalsIgnoringAsciiCase(app, entry); });
}

void noteWrite(SharedState& shared, std::string_view what, const Result<void>& written) {
  if (!written) {
    shared.failingWrites.insert_or_assign(std::string(what), written.error());
    return;
  }
  if (what == kDaysWrites && !shared.unsaved.empty()) return;
  if (auto found = shared.failingWrites.find(what); found != shared.failingWrites.end())
    shared.failingWrites.erase(found);
  // The disk may have room again: what waits for its write goes now.
  if (what != kDaysWrites && !shared.unsaved.empty()) storeUnsaved(shared);
}

std::optional<std::string> storageProblem(const SharedState& shared) {
  if (shared.failingWrites.empty()) return std::nullopt;
  // The day files first: they hold what is recorded.
  auto days = shared.failingWrites.find(kDaysWrites);
  return days != shared.failingWrites.end() ? days->second : shared.failingWrites.begin()->second;
}

void storeUnsaved(SharedState& shared) {
  std::vector<Segment>& unsaved = shared.unsaved;
  while (!unsaved.empty()) {
    Result<void> stored = appendSegment(*shared.files, shared.dataDir, unsaved.front());
    if (!stored) {
      std::rotate(unsaved.begin(), unsaved.begin() + 1, unsaved.end());
      noteWrite(shared, kDaysWrites, stored);
      return;
    }
    unsaved.erase(unsaved.begin());
  }
  noteWrite(shared, kDaysWrites, {});
}

void dropCheckpoint(SharedState& shared) {
  noteWrite(shared, kDaysWrites, removeCheckpoint(*shared.files, shared.dataDir));
}

void saveSync(SharedState& shared) {
  noteWrite(shared, kSyncFile, saveSyncState(*shared.files, shared.syncPath, shared.ledger.record()));
}

// A failed write is logged by the store and shown; the settings in memory stay authoritative.
// A settings file that could not be read is the user's still: this run keeps its settings in
// memory only.
void saveSettingsOf(SharedState& shared) {
  if (shared.settingsProblem && shared.settingsProblem->unreadable) return;
  noteWrite(shared, kSettingsFile, saveSettings(*shared.files, shared.dataDir, shared.settings));
}

bool mayHaveBeenSent(const SharedState& shared, const Segment& segment) {
  return shared.ledger.mayHaveBeenSent(segment, shared.account.has_value());
}

void queueDeletion(SharedState& shared, const std::string& id) {
  shared.ledger.segmentDeleted(id);
  saveSync(shared);
}

}  // namespace lumora
