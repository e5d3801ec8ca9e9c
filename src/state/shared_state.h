#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "state/account_record.h"
#include "state/pending_link.h"
#include "state/upload_ledger.h"
#include "store/records.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace lumora {

// The account's running smart timer session, as the heartbeat last saw it.
struct RunningTimer {
  std::string goalId;
  int64_t startMs = 0;
  bool operator==(const RunningTimer&) const = default;
};

// The collector's view of the user's activity, which the heartbeat reports on the device row.
struct ActivityReport {
  int64_t lastActiveMs = 0;               // the latest moment of input (or of media playing)
  int64_t activeSinceMs = 0;              // the start of the run of activity it belongs to
  std::optional<std::string> liveGoalId;  // the goal of the segment in progress, if known
  int64_t liveGoalSinceMs = 0;            // since when that goal is the live one
  bool watching = false;                  // the segment in progress is video watching
  bool operator==(const ActivityReport&) const = default;
};

// What start-up found wrong with settings.json.
struct SettingsProblem {
  // False: the file was damaged and is kept aside; fresh settings replace it. True: it exists but
  // cannot be read now, so it is left as it is and nothing is written over it in this run.
  bool unreadable = false;
  std::string reason;
};

// What the page's last poll found in today's stored segments, under the stamp of their files (and
// of the segments waiting for their write): the applications they name, in the order they came.
// A poll that finds the same stamp needs nothing more of them.
struct PolledDay {
  std::string tag;
  std::vector<std::string> apps;
};

// All live state of the application, behind one lock. The collector holds the lock for a tick,
// commands and tray handlers for their short work, the sync worker only to copy and to merge;
// nothing makes a network request while holding it.
struct SharedState {
  Mutex mutex;

  // Fixed at start-up. Every file operation goes through `files`, which outlives the state.
  Files* files = &systemFiles();
  std::filesystem::path dataDir;
  std::filesystem::path accountPath;
  std::filesystem::path syncPath;
  std::optional<SettingsProblem> settingsProblem;

  Settings settings GUARDED_BY(mutex);
  std::optional<Segment> current GUARDED_BY(mutex);  // endMs is the last observed moment
  // Finished segments whose write to their day file failed, oldest first. They stay here until a
  // write of them succeeds (storeFinished).
  std::vector<Segment> unsaved GUARDED_BY(mutex);
  // The files that cannot be written right now, with the reason: kDaysWrites for the day files,
  // the checkpoint and days/ itself, and the names of settings.json and sync.json. Each leaves
  // when a write of it succeeds again; while any is here the tray and the window say that what
  // is recorded cannot be saved.
  std::map<std::string, std::string, std::less<>> failingWrites GUARDED_BY(mutex);
  // What the account's backend is still owed and what it was told (sync.json), with the moment
  // the latest sync cycle took its copy; saved by saveSync after each change.
  UploadLedger ledger GUARDED_BY(mutex);
  std::vector<Rule> rules GUARDED_BY(mutex);
  std::vector<Goal> goals GUARDED_BY(mutex);
  std::optional<Account> account GUARDED_BY(mutex);
  std::optional<PendingLink> link GUARDED_BY(mutex);
  std::optional<std::string> linkError GUARDED_BY(mutex);
  // Why the keyring cannot keep the account (absent, locked): the saved one cannot be opened, or
  // a new one lasts only for this run. Nothing while it can.
  std::optional<std::string> keyringProblem GUARDED_BY(mutex);
  std::optional<std::string> syncError GUARDED_BY(mutex);
  int64_t syncedAtMs GUARDED_BY(mutex) = 0;  // 0 makes the sync worker run a cycle at once

  ActivityReport activity GUARDED_BY(mutex);
  // A browser whose windows' private mode cannot be read until it restarts (its accessibility
  // tree is missing), so that the window can say so; its time is kept under its name alone.
  std::optional<std::string> browserToRestart GUARDED_BY(mutex);
  // Kept by the page's poll.
  PolledDay polledDay GUARDED_BY(mutex);

  // Kept by the sync worker.
  int64_t seenAtMs GUARDED_BY(mutex) = 0;  // last heartbeat the backend accepted
  std::optional<RunningTimer> timer GUARDED_BY(mutex);
};

// A pause is at most an hour long when it is set; one that ends further ahead than this was not
// set by the program (a hand-edited file, or the clock set back since) and would stop recording
// for good.
inline constexpr int64_t kMaxPauseAheadMs = 2 * 86400000LL;
// Ends a pause of `settings` that ends more than kMaxPauseAheadMs after `nowMs`, and logs it as
// `who` found it; true when it did.
bool endFarPause(Settings& settings, int64_t nowMs, std::string_view who);

// Recording is on and no pause is in force at `nowMs`.
bool isActive(const Settings& settings, int64_t nowMs);
// Whether the user asked that this application is not recorded.
bool isExcluded(const Settings& settings, std::string_view app);

// Whether the account may hold a row of this segment: its upload is remembered, or a sync cycle
// of the connected account took its copy of the segment in progress after the segment began.
bool mayHaveBeenSent(const SharedState& shared, const Segment& segment) REQUIRES(shared.mutex);

// The key of failingWrites for what goes to days/.
inline constexpr std::string_view kDaysWrites = "days";

// Notes the outcome of a write of `what` (a key of failingWrites). A failed one is kept with its
// reason; a successful one clears it, except that the day files stay failing while finished
// segments wait for their write.
void noteWrite(SharedState& shared, std::string_view what, const Result<void>& written)
    REQUIRES(shared.mutex);
// Why what the program records cannot be saved right now; nothing while every write succeeds.
std::optional<std::string> storageProblem(const SharedState& shared) REQUIRES(shared.mutex);

// Writes the segments that wait in `unsaved` to their day files, oldest first, and notes the
// outcome. It stops at the first that fails, which then waits behind the others, so that one
// file that cannot be written holds up no other.
void storeUnsaved(SharedState& shared) REQUIRES(shared.mutex);

// Removes the checkpoint of the segment in progress (store/segment_checkpoint.h) and notes the
// outcome as a write of the day files: one left behind would be finished again at the next start.
void dropCheckpoint(SharedState& shared) REQUIRES(shared.mutex);

// Tells the ledger that the segment of this id was deleted here, and saves sync.json either way.
void queueDeletion(SharedState& shared, const std::string& id) REQUIRES(shared.mutex);
// Saves the ledger's record to sync.json and notes the outcome.
void saveSync(SharedState& shared) REQUIRES(shared.mutex);
void saveSettingsOf(SharedState& shared) REQUIRES(shared.mutex);

}  // namespace lumora
