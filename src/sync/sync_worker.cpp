#include "sync/sync_worker.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "account/connect_steps.h"
#include "platform/log.h"
#include "platform/open_url.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "store/day_window.h"
#include "sync/smart_timer.h"
#include "util/local_time.h"

namespace lumora {
namespace {

bool isAdoptedDayStartHour(uint32_t hour) { return hour == 0 || hour == 4 || hour == 5 || hour == 6; }

// Steps 7 to 12 of a pass: the cycle on copies, then the write-back.
void runCycleStep(SharedState& shared, const Account& account, int64_t t, const SyncWorkerHooks& hooks)
    EXCLUDES(shared.mutex) {
  std::string deviceId;
  std::vector<Segment> segments;
  CycleTicket ticket;
  std::optional<Segment> inProgress;
  bool recognize = false;
  {
    MutexLock lock(shared.mutex);
    if (t - shared.syncedAtMs < kCycleEveryMs) return;
    if (!shared.account || *shared.account != account) return;
    DayWindow window = todayWindow(shared.settings.dayStartHour, t);
    segments = loadRange(*shared.files, shared.dataDir, window.startMs - kCycleLookBackMs, window.endMs);
    // A segment that has just opened has no length yet; sent now, it would stay on the account
    // as a row of zero length if the program ended before its next cycle.
    if (shared.current && shared.current->endMs > shared.current->startMs) {
      segments.push_back(*shared.current);
      inProgress = shared.current;
    }
    // A segment begun after the pass started is in this copy too, and may go up in progress.
    ticket = shared.ledger.startCycle(std::max(t, hooks.now()));
    deviceId = shared.settings.deviceId;
    recognize = shared.settings.recognize;
  }

  SyncState result = ticket.snapshot;
  Result<CycleResult> outcome = hooks.cycle(account, deviceId, segments, result, t, recognize);

  MutexLock lock(shared.mutex);
  // After a disconnect the bookkeeping, goals and rules belong to nobody; after a new connect they
  // belong to another account. Merging this cycle back would resurrect the old account's state.
  if (!shared.account || *shared.account != account) return;
  if (!shared.ledger.finishCycle(ticket, std::move(result))) return;
  // The segment in progress went up with this cycle; if it was finished meanwhile too short to
  // keep, the account must lose it as this computer did.
  if (inProgress && (!shared.current || shared.current->id != inProgress->id)) {
    std::vector<Segment> day = readDayFile(*shared.files, shared.dataDir, dayFileName(inProgress->startMs));
    auto kept = [&](const Segment& stored) { return stored.id == inProgress->id; };
    if (std::none_of(day.begin(), day.end(), kept)) queueDeletion(shared, inProgress->id);
  }
  saveSync(shared);
  shared.syncedAtMs = t;
  if (outcome) {
    shared.goals = std::move(outcome->goals);
    shared.rules = std::move(outcome->rules);
    if (outcome->recognize) shared.settings.recognize = *outcome->recognize;
    if (outcome->dayStartHour && isAdoptedDayStartHour(*outcome->dayStartHour) &&
        *outcome->dayStartHour != shared.settings.dayStartHour) {
      shared.settings.dayStartHour = *outcome->dayStartHour;
      saveSettingsOf(shared);
    }
    shared.syncError.reset();
  } else {
    writeLog("sync: " + outcome.error());
    shared.syncError = outcome.error();
  }
}

}  // namespace

void storeTimerCheck(const HttpTransport& http, SharedState& shared, const Account& account) {
  Result<std::optional<RunningTimer>> timer = checkSmartTimer(http, account);
  if (!timer) return;
  MutexLock lock(shared.mutex);
  if (shared.account && *shared.account == account) shared.timer = *timer;
}

void runSyncPass(SharedState& shared, SyncWorkerState& state, const SyncWorkerHooks& hooks) {
  std::optional<PendingLink> link;
  std::optional<Account> account;
  std::string deviceId;
  int64_t seenAtMs = 0;
  std::filesystem::path page;
  {
    MutexLock lock(shared.mutex);
    link = shared.link;
    account = shared.account;
    deviceId = shared.settings.deviceId;
    seenAtMs = shared.seenAtMs;
    page = linkPagePath(shared.dataDir);
  }
  if (link) {
    state.linkPageMayExist = true;
    pollLink(hooks.http, shared, *link, deviceId, hooks.now, [&](const std::string& address) {
      if (hooks.openLinkAddress) hooks.openLinkAddress(address, page);
    });
    return;
  }
  // The link ended (connected, cancelled, refused or expired): its page holds the secret and
  // has served.
  if (state.linkPageMayExist) {
    // The page is the user's alone; one left behind holds a secret that no longer opens anything.
    if (Result<void> removed = shared.files->remove(page); !removed) writeLog("connect: " + removed.error());
    state.linkPageMayExist = false;
  }
  if (!account) return;

  RefreshResult refresh = refreshSession(hooks.http, shared, *account, hooks.now);
  switch (refresh.status) {
    case RefreshStatus::kNotDue:
      break;
    case RefreshStatus::kRenewed:
      account = refresh.account;
      break;
    case RefreshStatus::kFailed:
      if (isRevokingRefreshError(refresh.error)) markRevoked(shared, *account);
      return;
    case RefreshStatus::kDiscarded:
      return;
  }

  int64_t t = hooks.now();
  if (t - seenAtMs >= kHeartbeatEveryMs) {
    std::function<void()> after = [&] {
      if (hooks.afterHeartbeat) hooks.afterHeartbeat(shared, *account);
    };
    if (heartbeatStep(hooks.http, shared, *account, deviceId, t, seenAtMs, state.statusAfterMs, after) ==
        HeartbeatOutcome::kRevoked)
      return;
  }
  runCycleStep(shared, *account, t, hooks);
}

SyncWorkerHooks defaultSyncWorkerHooks(const HttpTransport& http) {
  SyncWorkerHooks hooks;
  hooks.http = http;
  hooks.now = systemNowMs;
  hooks.pause = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  hooks.cycle = [http](const Account& account, const std::string& deviceId,
                       const std::vector<Segment>& segments, SyncState& sync, int64_t nowMs,
                       bool recognizePrev) {
    return syncCycle(http, account, deviceId, segments, sync, nowMs, recognizePrev);
  };
  hooks.afterHeartbeat = [http](SharedState& shared, const Account& account) {
    storeTimerCheck(http, shared, account);
  };
  hooks.openLinkAddress = [](const std::string& address, const std::filesystem::path& page) {
    openInBrowserPrivately(address, page);
  };
  return hooks;
}

void runSyncWorker(SharedState& shared, SyncWorkerHooks hooks) noexcept {
  SyncWorkerState state;
  for (;;) {
    hooks.pause(kPassPauseMs);
    try {
      runSyncPass(shared, state, hooks);
    } catch (const std::exception& error) {
      // Nothing in a pass is meant to throw; if something does (memory), the worker must live on
      // and try again with the next pass rather than take the program down.
      writeLog(std::string("sync: pass failed: ") + error.what());
    }
  }
}

}  // namespace lumora
