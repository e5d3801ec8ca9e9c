#include <windows.h>

#include "platform/secret_memory.h"

namespace lumora {

// Another user cannot open this process's memory, and a crash dump goes to the user's own
// profile; nothing needs to change for the run.
void protectProcessMemory() {}

void wipeSecret(std::span<uint8_t> bytes) {
  if (!bytes.empty()) ::SecureZeroMemory(bytes.data(), bytes.size());
}

void wipeSecret(std::string& text) {
  if (!text.empty()) ::SecureZeroMemory(text.data(), text.size());
}

}  // namespace lumora
