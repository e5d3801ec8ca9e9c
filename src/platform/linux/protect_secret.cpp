#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/protect.h"
#include "util/base64.h"
#include "util/crypto.h"

namespace lumora {
namespace {

// Sealed bytes: this magic, the nonce, then ciphertext and tag. The magic is the associated data
// too, so a future format cannot be mistaken for this one.
constexpr std::string_view kMagic = "LMP1";
constexpr int kKeyringTimeoutMs = 8000;
// After a cancellation libsecret still has to report back; a call that does not within this
// time is abandoned rather than waited for.
constexpr int kCancelGraceMs = 2000;

const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "app.lumora.desktop.AccountKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}
constexpr const char* kPurpose = "account.bin";

// One asynchronous keyring call. It is shared between the waiting thread and libsecret's
// callback, so an abandoned call can still finish safely after the waiter has gone.
struct PendingCall {
  GAsyncResult* result = nullptr;
  bool done = false;
  ~PendingCall() {
    if (result != nullptr) g_object_unref(result);
  }
};

void onCallReady(GObject*, GAsyncResult* result, gpointer data) noexcept {
  auto* holder = static_cast<std::shared_ptr<PendingCall>*>(data);
  (*holder)->result = G_ASYNC_RESULT(g_object_ref(result));
  (*holder)->done = true;
  delete holder;
}

gboolean onWake(gpointer) noexcept { return G_SOURCE_REMOVE; }

// Starts `start` on a private main context of this thread and runs that context until the call
// reports back or the time is up; then the call is cancelled. Returns the call's result, or
// nothing when it was abandoned. Locked keyrings that would show an unlock prompt, missing
// services and stuck buses all end here instead of hanging the caller.
template <typename Start>
GAsyncResult* runKeyringCall(Start start) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  auto call = std::make_shared<PendingCall>();
  start(cancellable, onCallReady, new std::shared_ptr<PendingCall>(call));

  gint64 deadline = g_get_monotonic_time() + gint64{kKeyringTimeoutMs} * 1000;
  bool cancelled = false;
  while (!call->done) {
    gint64 now = g_get_monotonic_time();
    if (!cancelled && now >= deadline) {
      g_cancellable_cancel(cancellable);
      cancelled = true;
      deadline = now + gint64{kCancelGraceMs} * 1000;
    } else if (cancelled && now >= deadline) {
      break;
    }
    GSource* wake = g_timeout_source_new(static_cast<guint>((deadline - now) / 1000 + 1));
    g_source_set_callback(wake, onWake, nullptr, nullptr);
    g_source_attach(wake, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  g_main_context_pop_thread_default(context);
  g_object_unref(cancellable);
  g_main_context_unref(context);
  if (!call->done) return nullptr;
  GAsyncResult* result = call->result;
  call->result = nullptr;
  return result;
}

std::string errorText(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

// What the keyring answered to a look-up of the key.
struct KeyLookup {
  std::optional<std::vector<uint8_t>> key;  // a usable key
  bool answered = false;                    // the keyring answered, with or without a key
  std::string error;
};

KeyLookup lookupKey() {
  GAsyncResult* result = runKeyringCall([](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
    secret_password_lookup(keySchema(), c, done, data, "purpose", kPurpose, nullptr);
  });
  if (result == nullptr) return {std::nullopt, false, "the keyring did not answer"};
  GError* error = nullptr;
  gchar* password = secret_password_lookup_finish(result, &error);
  g_object_unref(result);
  if (error != nullptr) return {std::nullopt, false, errorText(error, "")};
  KeyLookup lookup{std::nullopt, true, ""};
  if (password != nullptr) {
    std::optional<std::vector<uint8_t>> key = base64Decode(password);
    secret_password_free(password);
    if (key && key->size() == kAesKeyBytes) lookup.key = std::move(key);
  }
  return lookup;
}

// Whether the keyring holds a key item at all, locked or not: a look-up finds nothing in a
// locked collection whose unlock prompt was dismissed, and that key must not be replaced.
std::optional<bool> keyItemExists() {
  GAsyncResult* result = runKeyringCall([](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
    secret_password_search(keySchema(), SECRET_SEARCH_ALL, c, done, data, "purpose", kPurpose, nullptr);
  });
  if (result == nullptr) return std::nullopt;
  GError* error = nullptr;
  GList* items = secret_password_search_finish(result, &error);
  g_object_unref(result);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  bool exists = items != nullptr;
  g_list_free_full(items, g_object_unref);
  return exists;
}

Result<void> storeKey(const std::vector<uint8_t>& key) {
  std::string text = base64Encode(key);
  GAsyncResult* result = runKeyringCall([&text](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
    secret_password_store(keySchema(), SECRET_COLLECTION_DEFAULT, "Lumora account key", text.c_str(), c, done,
                          data, "purpose", kPurpose, nullptr);
  });
  if (result == nullptr) return failure("the keyring did not answer");
  GError* error = nullptr;
  gboolean stored = secret_password_store_finish(result, &error);
  g_object_unref(result);
  if (!stored) return failure(errorText(error, "the key could not be stored"));
  return {};
}

// The key, once found or made, stays in memory for the life of the process, so the hourly token
// renewal does not go to the keyring each time.
std::mutex keyMutex;
std::optional<std::vector<uint8_t>> cachedKey;

Result<std::vector<uint8_t>> existingKey() {
  std::lock_guard lock(keyMutex);
  if (cachedKey) return *cachedKey;
  KeyLookup lookup = lookupKey();
  if (!lookup.answered) return failure("the keyring is not available: " + lookup.error);
  if (!lookup.key) return failure("the keyring holds no key");
  cachedKey = lookup.key;
  return *cachedKey;
}

Result<std::vector<uint8_t>> existingOrNewKey() {
  std::lock_guard lock(keyMutex);
  if (cachedKey) return *cachedKey;
  KeyLookup lookup = lookupKey();
  if (!lookup.answered) return failure("the keyring is not available: " + lookup.error);
  if (lookup.key) {
    cachedKey = lookup.key;
    return *cachedKey;
  }
  std::optional<bool> exists = keyItemExists();
  if (!exists) return failure("the keyring is not available");
  if (*exists) return failure("the keyring holds the key but would not give it (is it locked?)");
  std::vector<uint8_t> key = secureRandomBytes(kAesKeyBytes);
  Result<void> stored = storeKey(key);
  if (!stored) return failure("the keyring is not available: " + stored.error());
  cachedKey = key;
  return key;
}

}  // namespace

Result<std::string> protectForUser(std::string_view plain) {
  Result<std::vector<uint8_t>> key = existingOrNewKey();
  if (!key) return failure(key.error());
  std::vector<uint8_t> nonce = secureRandomBytes(kGcmNonceBytes);
  std::optional<std::vector<uint8_t>> sealed = aesGcmSeal(*key, nonce, bytesOf(plain), bytesOf(kMagic));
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
  std::optional<std::vector<uint8_t>> plain = aesGcmOpen(*key, bytes.subspan(kMagic.size(), kGcmNonceBytes),
                                                         bytes.subspan(kMagic.size() + kGcmNonceBytes), bytesOf(kMagic));
  if (!plain) return std::nullopt;
  return std::string(plain->begin(), plain->end());
}

}  // namespace lumora
