// Sealing for the current user: AES-256-GCM under a per-user key that the keyring keeps. The
// keyring itself is reached through its module, loaded by the first seal or unseal.

#include <sys/mman.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/linux/keyring_module.h"
#include "platform/linux/program_module.h"
#include "platform/protect.h"
#include "platform/secret_memory.h"
#include "util/base64.h"
#include "util/thread_annotations.h"

namespace lumora {
namespace {

// Sealed bytes: this magic, the nonce, then ciphertext and tag. The magic is the associated data
// too, so a future format cannot be mistaken for this one.
constexpr std::string_view kMagic = "LMP1";
constexpr char kModuleFile[] = "lumora-keyring.so";

const KeyringModuleApi* keyring() {
  static const KeyringModuleApi* const api = []() -> const KeyringModuleApi* {
    auto entry = reinterpret_cast<const KeyringModuleApi* (*)()>(
        loadModuleEntry(kModuleFile, "lumora_keyring_module_api"));
    return entry != nullptr ? entry() : nullptr;
  }();
  return api;
}

// What the keyring answered to a look-up of the key.
struct KeyLookup {
  std::optional<std::vector<uint8_t>> key;  // a usable key
  bool answered = false;                    // the keyring answered, with or without a key
  std::string error;
};

KeyLookup lookupKey(const KeyringModuleApi& api) {
  KeyringLookup found = api.lookup();
  if (!found.answered) return {std::nullopt, false, found.error};
  KeyLookup lookup{std::nullopt, true, ""};
  if (found.secret) {
    std::optional<std::vector<uint8_t>> key = base64Decode(*found.secret);
    wipeSecret(*found.secret);
    if (key && key->size() == kAesKeyBytes) lookup.key = std::move(key);
  }
  return lookup;
}

// The key, once found or made, stays in memory for the life of the process, so the hourly token
// renewal does not go to the keyring each time. It lives in a page of its own that is kept out
// of swap where the limits allow and out of core dumps, and the process keeps its memory to
// itself from the moment the key is in it.
Mutex keyMutex;
alignas(4096) uint8_t keyPage[4096] GUARDED_BY(keyMutex);
bool keyPageReady GUARDED_BY(keyMutex) = false;
std::optional<std::span<uint8_t>> cachedKey GUARDED_BY(keyMutex);

void cacheKey(std::span<const uint8_t> key) REQUIRES(keyMutex) {
  protectProcessMemory();
  if (!keyPageReady) {
    keyPageReady = true;
    madvise(keyPage, sizeof keyPage, MADV_DONTDUMP);
    mlock(keyPage,
          sizeof keyPage);  // refused beyond RLIMIT_MEMLOCK: the page is then only unswappable in name
  }
  std::copy(key.begin(), key.end(), keyPage);
  cachedKey = std::span<uint8_t>(keyPage, key.size());
}

std::vector<uint8_t> cachedCopy() REQUIRES(keyMutex) { return {cachedKey->begin(), cachedKey->end()}; }

Result<std::vector<uint8_t>> existingKey() {
  MutexLock lock(keyMutex);
  if (cachedKey) return cachedCopy();
  const KeyringModuleApi* api = keyring();
  if (api == nullptr) return failure("the keyring is not available: its client could not be loaded");
  KeyLookup lookup = lookupKey(*api);
  if (!lookup.answered) return failure("the keyring is not available: " + lookup.error);
  if (!lookup.key) return failure("the keyring holds no key");
  cacheKey(*lookup.key);
  wipeSecret(*lookup.key);
  return cachedCopy();
}

Result<std::vector<uint8_t>> existingOrNewKey() {
  MutexLock lock(keyMutex);
  if (cachedKey) return cachedCopy();
  const KeyringModuleApi* api = keyring();
  if (api == nullptr) return failure("the keyring is not available: its client could not be loaded");
  KeyLookup lookup = lookupKey(*api);
  if (!lookup.answered) return failure("the keyring is not available: " + lookup.error);
  if (lookup.key) {
    cacheKey(*lookup.key);
    wipeSecret(*lookup.key);
    return cachedCopy();
  }
  std::optional<bool> exists = api->itemExists();
  if (!exists) return failure("the keyring is not available");
  if (*exists) return failure("the keyring holds the key but would not give it (is it locked?)");
  std::vector<uint8_t> key = secureRandomBytes(kAesKeyBytes);
  std::string keyText = base64Encode(key);
  Result<void> stored = api->store(keyText);
  wipeSecret(keyText);
  if (!stored) return failure("the keyring is not available: " + stored.error());
  cacheKey(key);
  return key;
}

}  // namespace

std::optional<std::string> keyStoreProblem() {
  {
    MutexLock lock(keyMutex);
    if (cachedKey) return std::nullopt;
  }
  const KeyringModuleApi* api = keyring();
  if (api == nullptr) return "its client could not be loaded";
  KeyLookup lookup = lookupKey(*api);
  if (!lookup.answered) return lookup.error.empty() ? "it does not answer" : lookup.error;
  if (lookup.key) return std::nullopt;
  // A keyring that gives no key may hold one it keeps locked, or none at all (then the file was
  // sealed under a key that is gone, and the keyring is not the trouble).
  std::optional<bool> exists = api->itemExists();
  if (!exists) return "it does not answer";
  if (*exists) return "it holds the key but would not give it (is it locked?)";
  return std::nullopt;
}

Result<std::string> protectForUser(std::string_view plain) {
  Result<std::vector<uint8_t>> key = existingOrNewKey();
  if (!key) return failure(key.error());
  std::vector<uint8_t> nonce = secureRandomBytes(kGcmNonceBytes);
  std::optional<std::vector<uint8_t>> sealed = aesGcmSeal(*key, nonce, bytesOf(plain), bytesOf(kMagic));
  wipeSecret(*key);
  if (!sealed) return failure("the data could not be encrypted");
  std::string bytes(kMagic);
  bytes.append(nonce.begin(), nonce.end());
  bytes.append(sealed->begin(), sealed->end());
  return bytes;
}

std::optional<std::string> unprotectForUser(std::string_view sealed) {
  if (!sealed.starts_with(kMagic) || sealed.size() < kMagic.size() + kGcmNonceBytes + kGcmTagBytes)
    return std::nullopt;
  Result<std::vector<uint8_t>> key = existingKey();
  if (!key) return std::nullopt;
  std::span<const uint8_t> bytes = bytesOf(sealed);
  std::optional<std::vector<uint8_t>> plain =
      aesGcmOpen(*key, bytes.subspan(kMagic.size(), kGcmNonceBytes),
                 bytes.subspan(kMagic.size() + kGcmNonceBytes), bytesOf(kMagic));
  wipeSecret(*key);
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  wipeSecret(*plain);
  return text;
}

}  // namespace lumora
