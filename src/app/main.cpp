#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/startup.h"
#include "app/tray.h"
#include "app/workers.h"
#include "browser/native_host.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "util/local_time.h"

namespace {

// Live until the process ends; the worker threads are never joined.
lumora::SharedState* shared = nullptr;
lumora::AppHooks hooks;
// Runs the page's long commands, so that the tray and the window go on answering meanwhile.
lumora::CallWorker* commandWorker = nullptr;

const lumora::TrayActions& trayActions() {
  static const lumora::TrayActions actions{[] { lumora::showMainWindow(); },
                                           [](int code) { lumora::quitShell(code); }};
  return actions;
}

// Start-up on the main thread of the first instance: the state, the tray, the window unless
// "--hidden", then the sync worker and the collector.
lumora::Result<void> setup(const lumora::CommandLine& line) {
  // Nothing is recorded before the state is loaded, so until then a termination signal ends the
  // process as it stands: a start held up by a huge or hostile file ends when asked to.
  lumora::unblockTerminationSignals();
  auto state = lumora::loadApplicationState(lumora::systemFiles());
  lumora::blockTerminationSignals();
  if (!state) return lumora::failure(state.error());
  shared = state->release();
  hooks = lumora::defaultAppHooks();

  lumora::Language language = lumora::languageFromLocale(lumora::userLocaleName());
  {
    lumora::MutexLock lock(shared->mutex);
    lumora::Storage storage =
        lumora::storageProblem(*shared) ? lumora::Storage::kUnsaved : lumora::Storage::kSaved;
    lumora::Result<void> tray = lumora::buildTray(language, shared->settings, hooks.nowMs(), storage);
    if (!tray) return tray;
  }
  lumora::setTrayState(shared, &hooks);
  // A program that can show itself nowhere would record unseen, with no way to stop it.
  const bool trayCanAppear = lumora::trayCanAppear();
  lumora::Result<void> window = lumora::windowCanAppear();
  if (!trayCanAppear && !window) {
    return lumora::failure("no notification area for the icon, and no window: " + window.error());
  }
  if (!trayCanAppear) {
    lumora::writeLog(
        "tray: no notification area: no StatusNotifierWatcher on the session bus and no display");
  }
  // Before the window can call: its thread keeps the termination signals blocked, as every
  // worker does, so that they reach the main thread only.
  commandWorker = new lumora::CallWorker;
  if (!line.hidden) lumora::showMainWindow();
  lumora::startWorkers(*shared);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  lumora::CommandLine line = lumora::parseCommandLine(args);
  if (line.nativeHost) return lumora::runNativeHost();
  if (line.windowSocket) return lumora::runWindowProcess(*line.windowSocket, args);

  lumora::blockTerminationSignals();
  lumora::ShellHandlers handlers;
  handlers.setup = [line] { return setup(line); };
  handlers.invoke = [](std::string_view name, const lumora::Json& arguments, lumora::BridgeReply reply) {
    if (!shared || !commandWorker) return reply(lumora::failure("the program is not ready"));
    lumora::invokeCommand(*shared, hooks, *commandWorker, name, arguments, std::move(reply));
  };
  handlers.menuChosen = [](std::string_view id) {
    if (shared) lumora::handleTrayMenu(*shared, hooks, trayActions(), id);
  };
  handlers.endRequested = [] {
    if (shared) {
      lumora::quitStoringCurrent(*shared, trayActions());
    } else {
      lumora::quitShell(0);
    }
  };
  int code = lumora::runShell(args, handlers);
  std::fflush(nullptr);
  if (shared) {
    // Holding the lock keeps the workers from starting another write while the process ends.
    shared->mutex.lock();
    std::_Exit(code);
  }
  return code;
}
