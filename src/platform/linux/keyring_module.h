#pragma once

// The Secret Service client is a module of its own ("lumora-keyring.so", with libsecret), loaded
// by the first seal or unseal; see program_module.h. It keeps one secret for the program: the
// text form of the key that seals account.bin.

#include <optional>
#include <string>

#include "util/result.h"

namespace lumora {

// What the keyring answered to a look-up of the secret.
struct KeyringLookup {
  bool answered = false;              // the keyring answered, with or without the secret
  std::optional<std::string> secret;  // the stored text, when there is one
  std::string error;                  // why the keyring did not answer
};

struct KeyringModuleApi {
  KeyringLookup (*lookup)();
  // Whether the keyring holds the secret's item at all, locked or not; nothing when it did not
  // answer.
  std::optional<bool> (*itemExists)();
  // Stores `secret` in the default collection, replacing an earlier one.
  Result<void> (*store)(const std::string& secret);
};

}  // namespace lumora

// The module's one exported symbol.
extern "C" const lumora::KeyringModuleApi* lumora_keyring_module_api();
