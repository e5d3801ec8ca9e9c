#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "account/account_upkeep.h"
#include "state/shared_state.h"
#include "store/records.h"
#include "sync/sync_cycle.h"
#include "util/result.h"

// The sync worker: one thread that does all of the program's own network work, in passes two
// seconds apart. A pass only polls the site while a connect link is pending; otherwise it renews
// the session when it is about to expire, sends the device heartbeat every ten seconds and runs
// the sync cycle every minute. It takes the shared-state lock only to copy and to write back.
namespace lumora {

inline constexpr int64_t kPassPauseMs = 2000;
inline constexpr int64_t kHeartbeatEveryMs = 10000;
inline constexpr int64_t kCycleEveryMs = 60000;
// The cycle sees the segments from a day before the start of today's window.
inline constexpr int64_t kCycleLookBackMs = 86400000;

using SyncCycleFn = std::function<Result<CycleResult>(const Account&, const std::string& deviceId,
                                                      const std::vector<Segment>&, SyncState&, int64_t nowMs,
                                                      bool recognizePrev)>;

// What the worker reaches outside the shared state; tests put in their own clock and cycle.
struct SyncWorkerHooks {
  // Carries the link poll, the renewal and the heartbeat; the cycle and the timer check bring
  // their own.
  HttpTransport http;
  Clock now;
  std::function<void(int64_t ms)> pause;
  SyncCycleFn cycle;
  // The smart timer check, run after every heartbeat whatever it gave.
  std::function<void(SharedState&, const Account&)> afterHeartbeat;
  // Hands a connect address to the browser, through `page` where the platform needs a page.
  std::function<void(const std::string& address, const std::filesystem::path& page)> openLinkAddress;
};

// The real clock, sleep, cycle and timer check, every request through `http`.
SyncWorkerHooks defaultSyncWorkerHooks(const HttpTransport& http);

// What the worker keeps for itself between passes.
struct SyncWorkerState {
  int64_t statusAfterMs = 0;  // the heartbeat's status members are left out before this time
  // Whether a connect page may be in the data folder: one left by a run that ended during a
  // link, or one this worker's link step wrote. It goes on the first pass without a link.
  bool linkPageMayExist = true;
};

// One pass without its opening pause.
void runSyncPass(SharedState& shared, SyncWorkerState& state, const SyncWorkerHooks& hooks)
    EXCLUDES(shared.mutex);
// The thread body: a pause, then a pass, for ever.
[[noreturn]] void runSyncWorker(SharedState& shared, SyncWorkerHooks hooks) noexcept;

// Stores the smart timer check's answer, unless it failed or the account changed meanwhile.
void storeTimerCheck(const HttpTransport& http, SharedState& shared, const Account& account)
    EXCLUDES(shared.mutex);

}  // namespace lumora
