#include "state/account_record.h"

#include <atomic>

#include "platform/log.h"
#include "platform/protect.h"
#include "platform/secret_memory.h"
#include "platform/system.h"
#include "store/data_files.h"
#include "util/text.h"

namespace lumora {

Json accountToJson(const Account& account) {
  Json json = Json::object();
  json["url"] = account.url;
  json["anon_key"] = account.anonKey;
  json["user_id"] = account.userId;
  json["email"] = account.email;
  json["access_token"] = account.accessToken;
  json["refresh_token"] = account.refreshToken;
  json["expires_at_ms"] = account.expiresAtMs;
  json["key"] = account.key;
  return json;
}

std::optional<Account> accountFromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  Account account;
  std::optional<std::string> url = stringMember(json, "url");
  std::optional<std::string> anonKey = stringMember(json, "anon_key");
  std::optional<std::string> userId = stringMember(json, "user_id");
  std::optional<std::string> email = stringMember(json, "email");
  std::optional<std::string> accessToken = stringMember(json, "access_token");
  std::optional<std::string> refreshToken = stringMember(json, "refresh_token");
  std::optional<int64_t> expiresAtMs = int64Member(json, "expires_at_ms");
  std::optional<std::string> key = stringMember(json, "key");
  if (!url || !anonKey || !userId || !email || !accessToken || !refreshToken || !expiresAtMs || !key)
    return std::nullopt;
  return Account{*url, *anonKey, *userId, *email, *accessToken, *refreshToken, *expiresAtMs, *key};
}

std::optional<Account> loadAccount(Files& files, const std::filesystem::path& path) {
  std::optional<std::string> sealed = readWholeFile(files, path);
  if (!sealed) return std::nullopt;
  std::optional<std::string> text = unprotectForUser(*sealed);
  if (!text) return std::nullopt;
  std::optional<Json> json = parseJsonStrict(*text);
  wipeSecret(*text);
  if (!json) return std::nullopt;
  return accountFromJson(*json);
}

LoadedAccount loadAccountAtStart(Files& files, const std::filesystem::path& path) {
  LoadedAccount loaded;
  if (files.kind(path) == EntryKind::kMissing) return loaded;
  // Opening the file puts the account's tokens and data key into memory.
  protectProcessMemory();
  loaded.account = loadAccount(files, path);
  if (!loaded.account) loaded.keyringProblem = keyStoreProblem();
  return loaded;
}

std::optional<std::string> sealAccount(const Account& account) {
  std::string plain = dumpCompact(accountToJson(account));
  Result<std::string> sealed = protectForUser(plain);
  wipeSecret(plain);
  if (!sealed) {
    // The account still works from memory; only a restart loses it. Saying so on every renewal
    // would fill the log, once tells the user what happened.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      writeLog("account: not saved, the connection lasts until the program ends (" + sealed.error() + ")");
    }
    return std::nullopt;
  }
  return *sealed;
}

Result<void> writeSealedAccount(Files& files, const std::filesystem::path& path, const std::string& sealed) {
  return writeAtomically(files, path, sealed);
}

Result<void> saveAccount(Files& files, const std::filesystem::path& path, const Account& account) {
  std::optional<std::string> sealed = sealAccount(account);
  if (!sealed) return failure("the account cannot be sealed");
  return writeSealedAccount(files, path, *sealed);
}

// Host names are ASCII in practice; a name that is not UTF-8 still must not make the heartbeat or
// the connect address unreadable, so bad bytes become U+FFFD.
std::string deviceName() { return validUtf8(computerName()); }

}  // namespace lumora
