#include "app/workers.h"

#include <thread>

#include "collect/collector.h"
#include "sync/sync_worker.h"

namespace lumora {

void startWorkers(SharedState& shared, const AppHooks& hooks) {
  std::thread([&shared] { runSyncWorker(shared, defaultSyncWorkerHooks()); }).detach();
  // The tray refresh that the collector asks for is posted to the main thread by the shell; until
  // the shell provides one, the tray shows the settings as the commands last left them.
  TrayRefresh refreshTray;
  std::thread([&shared, refreshTray] { runCollector(shared, refreshTray); }).detach();
}

}  // namespace lumora
