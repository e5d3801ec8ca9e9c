#include <string.h>
#include <sys/prctl.h>

#include <atomic>

#include "platform/secret_memory.h"

namespace lumora {

void protectProcessMemory() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  // No core file, and /proc/<pid>/mem, environ and the like belong to root from now on; a
  // debugger of the same user cannot attach either.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void wipeSecret(std::span<uint8_t> bytes) {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

void wipeSecret(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
}

}  // namespace lumora
