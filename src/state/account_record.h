#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "util/json.h"
#include "util/result.h"

namespace lumora {

// The connected account: where its backend is, who the user is, the session's tokens and the
// account's data key.
struct Account {
  std::string url{};
  std::string anonKey{};
  std::string userId{};
  std::string email{};
  std::string accessToken{};
  std::string refreshToken{};
  int64_t expiresAtMs = 0;
  std::string key{};
  bool operator==(const Account&) const = default;
};

// The JSON form, members in the order "url", "anon_key", "user_id", "email", "access_token",
// "refresh_token", "expires_at_ms", "key". Reading needs all eight and ignores others.
Json accountToJson(const Account& account);
std::optional<Account> accountFromJson(const Json& json);

// account.bin: the compact JSON form sealed for the current user. Loading gives nothing on any
// failure (missing, unreadable, sealed for another user or key, malformed) and leaves the file
// where it is.
std::optional<Account> loadAccount(Files& files, const std::filesystem::path& path);
// account.bin as start-up finds it: the account, or, when a file is there but cannot be opened
// because of the keyring (absent, locked, not answering), why. The file then stays, and the
// account returns once the keyring does.
struct LoadedAccount {
  std::optional<Account> account;
  std::optional<std::string> keyringProblem;
};
LoadedAccount loadAccountAtStart(Files& files, const std::filesystem::path& path);
// Seals and replaces the file; fails when nothing was written, the old file then stays. Without
// a usable keyring nothing is written (the account lasts for this run) and the log says so once
// per run; a write that fails is logged by the store.
[[nodiscard]] Result<void> saveAccount(Files& files, const std::filesystem::path& path,
                                       const Account& account);
// The two halves of saveAccount, for callers that must not wait for the keyring while holding
// the shared-state lock: seal first, then write under the lock once the record still applies.
// sealAccount gives nothing when the keyring cannot be used (logged once per run).
std::optional<std::string> sealAccount(const Account& account);
[[nodiscard]] Result<void> writeSealedAccount(Files& files, const std::filesystem::path& path,
                                              const std::string& sealed);

// The computer's name as the account's device list shows it.
std::string deviceName();

}  // namespace lumora
