#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "state/shared_state.h"
#include "util/identity.h"
#include "util/result.h"

namespace lumora {

// What the command line asks for.
struct CommandLine {
  bool nativeHost = false;  // a later argument begins "chrome-extension://"
  bool hidden = false;      // "--hidden", exactly
  // "--window-process=<descriptor>": the program started again by itself to show its window,
  // talking to it over the socket at that descriptor. Any other form is an unknown argument.
  std::optional<int> windowSocket;
};
CommandLine parseCommandLine(const std::vector<std::string>& args);

// Fresh settings: a new 8-hex-digit device id, recording off, the day starting at 4.
Settings freshSettings();

// The start-up steps up to building the shared state: data directory, log, host registration,
// the "start:" line, sync.json, account.bin, days/, settings.json (saved at once; an unreadable
// one is kept aside first), all through `files`, which the state then keeps. Fails only when the
// data directory cannot be resolved.
Result<std::unique_ptr<SharedState>> loadApplicationState(Files& files);

}  // namespace lumora
