#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace lumora {

// Seals bytes so that only the current user of this computer can open them again (account.bin).
// On Linux they are encrypted with AES-256-GCM under a per-user key that the Secret Service keeps;
// the key is made on the first seal. The error text says why nothing could be sealed (no
// keyring, a locked keyring, a time-out). Never blocks for long: every call to the keyring gives
// up after a few seconds. Any thread may call.
Result<std::string> protectForUser(std::string_view plain);
// The bytes sealed by protectForUser, or nothing when they cannot be opened (no keyring, no key,
// another user's key, damaged data). Never creates or replaces a key.
std::optional<std::string> unprotectForUser(std::string_view sealed);
// Why the store that keeps the user's key cannot be used now (absent, locked, not answering), or
// nothing when it can, or when the platform needs no such store. Asks it, within a few seconds.
std::optional<std::string> keyStoreProblem();

}  // namespace lumora
