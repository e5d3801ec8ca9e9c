#include "app/workers.h"

#include <chrono>
#include <thread>

#include "app/tray.h"
#include "collect/collector.h"
#include "platform/http.h"
#include "sync/sync_worker.h"

namespace lumora {

void startWorkers(SharedState& shared) {
  std::thread([&shared] { runSyncWorker(shared, defaultSyncWorkerHooks(sendHttp)); }).detach();
  // The collector asks for tray changes after releasing the lock; they are carried out on the main
  // thread.
  TrayRefresh refreshTray = postTrayRefresh;
  std::thread([&shared, refreshTray] {
    runCollector(shared, refreshTray, sendHttp, postTrayCannotSeeWindows);
  }).detach();
  // The tooltip's total and activity move on with the clock: the tray is brought in line twice a
  // minute.
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(30));
      postTrayRefresh(false, std::nullopt, false);
    }
  }).detach();
}

}  // namespace lumora
