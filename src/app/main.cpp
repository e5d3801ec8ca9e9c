#include <cstdio>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/startup.h"
#include "app/workers.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  lumora::CommandLine line = lumora::parseCommandLine(args);
  if (line.nativeHost) {
    // The native messaging relay runs here.
    return 0;
  }

  lumora::blockTerminationSignals();
  auto state = lumora::loadApplicationState();
  if (!state) {
    std::fprintf(stderr, "Lumora failed to start: %s\n", state.error().c_str());
    return 1;
  }
  lumora::SharedState& shared = **state;
  lumora::AppHooks hooks = lumora::defaultAppHooks();
  lumora::startWorkers(shared, hooks);
  lumora::waitForTerminationRequest();
  {
    lumora::MutexLock lock(shared.mutex);
    lumora::closeCurrent(shared);
  }
  return 0;
}
