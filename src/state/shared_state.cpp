#include "state/shared_state.h"

#include <algorithm>

#include "store/data_files.h"
#include "util/text.h"

namespace lumora {

bool isActive(const Settings& settings, int64_t nowMs) {
  return settings.recording && !(settings.pausedUntilMs && nowMs < *settings.pausedUntilMs);
}

bool isExcluded(const Settings& settings, std::string_view app) {
  return std::ranges::any_of(settings.excluded,
                             [&](const std::string& entry) { return equalsIgnoringAsciiCase(app, entry); });
}

void saveSync(SharedState& shared) { saveSyncState(shared.syncPath, shared.sync); }

// A failed write is logged by the store; the settings in memory stay authoritative.
void saveSettingsOf(SharedState& shared) { (void)saveSettings(shared.dataDir, shared.settings); }

bool mayHaveBeenSent(const SharedState& shared, const Segment& segment) {
  return shared.sync.sent.contains(segment.id) ||
         (shared.account && shared.cycleSnapshotMs >= segment.startMs);
}

void queueDeletion(SharedState& shared, const std::string& id) {
  std::vector<std::string>& deleted = shared.sync.deleted;
  if (std::find(deleted.begin(), deleted.end(), id) == deleted.end()) deleted.push_back(id);
  saveSync(shared);
}

}  // namespace lumora
