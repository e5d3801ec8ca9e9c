#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/account_record.h"
#include "state/pending_link.h"
#include "store/records.h"
#include "util/thread_annotations.h"

namespace lumora {

// The account's running smart timer session, as the heartbeat last saw it.
struct RunningTimer {
  std::string goalId;
  int64_t startMs = 0;
  bool operator==(const RunningTimer&) const = default;
};

// All live state of the application, behind one lock. The collector holds the lock for a tick,
// commands and tray handlers for their short work, the sync worker only to copy and to merge;
// nothing makes a network request while holding it.
struct SharedState {
  Mutex mutex;

  // Fixed at start-up.
  std::filesystem::path dataDir;
  std::filesystem::path accountPath;
  std::filesystem::path syncPath;
  // Why this run cannot save what it records (the data directory cannot be created or written
  // to); empty when it can.
  std::string storageProblem;

  Settings settings GUARDED_BY(mutex);
  std::optional<Segment> current GUARDED_BY(mutex);  // endMs is the last observed moment
  SyncState sync GUARDED_BY(mutex);
  std::vector<Rule> rules GUARDED_BY(mutex);
  std::vector<Goal> goals GUARDED_BY(mutex);
  std::optional<Account> account GUARDED_BY(mutex);
  std::optional<PendingLink> link GUARDED_BY(mutex);
  std::optional<std::string> linkError GUARDED_BY(mutex);
  std::optional<std::string> syncError GUARDED_BY(mutex);
  int64_t syncedAtMs GUARDED_BY(mutex) = 0;  // 0 makes the sync worker run a cycle at once
  // When the latest sync cycle copied the segments it uploads, the segment in progress among them.
  int64_t cycleSnapshotMs GUARDED_BY(mutex) = 0;

  // The collector's view of the user's activity, reported by the heartbeat.
  int64_t lastActiveMs GUARDED_BY(mutex) = 0;
  int64_t activeSinceMs GUARDED_BY(mutex) = 0;
  std::optional<std::string> liveGoalId GUARDED_BY(mutex);
  int64_t liveGoalSinceMs GUARDED_BY(mutex) = 0;
  bool watching GUARDED_BY(mutex) = false;

  // Kept by the sync worker.
  int64_t seenAtMs GUARDED_BY(mutex) = 0;  // last heartbeat the backend accepted
  std::optional<RunningTimer> timer GUARDED_BY(mutex);
};

// Recording is on and no pause is in force at `nowMs`.
bool isActive(const Settings& settings, int64_t nowMs);
// Whether the user asked that this application is not recorded.
bool isExcluded(const Settings& settings, std::string_view app);

// Whether the account may hold a row of this segment: its upload is remembered, or a sync cycle
// took its copy of the segment in progress after the segment began.
bool mayHaveBeenSent(const SharedState& shared, const Segment& segment) REQUIRES(shared.mutex);

// Appends the id to the "deleted" list unless it is there, and saves sync.json either way.
void queueDeletion(SharedState& shared, const std::string& id) REQUIRES(shared.mutex);
void saveSync(SharedState& shared) REQUIRES(shared.mutex);
void saveSettingsOf(SharedState& shared) REQUIRES(shared.mutex);

}  // namespace lumora
