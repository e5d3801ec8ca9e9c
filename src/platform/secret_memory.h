#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lumora {

// Called once secrets of the account are in memory: a connect link's secret, a saved account
// being opened, the keyring's key. From then on, for the rest of the run (the heap may keep
// copies after a disconnect), nothing the process holds goes into a core dump, and no other
// process, not even one of the same user, may read its memory: on Linux the process becomes
// non-dumpable. Windows keeps a process's memory from other users by itself, and its crash
// dumps stay in the user's own profile. Any thread may call, as often as it likes.
void protectProcessMemory();

// Zeroes the bytes in a way that no optimisation drops, before the memory is given back.
void wipeSecret(std::span<uint8_t> bytes);
void wipeSecret(std::string& text);

}  // namespace lumora
