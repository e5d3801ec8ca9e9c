// The keyring module: the one secret of the program in the Secret Service, under a schema of its
// own, with every call bounded in time.

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/keyring_module.h"

namespace lumora {
namespace {

constexpr int kKeyringTimeoutMs = 8000;
// After a cancellation libsecret still has to report back; a call that does not within this
// time is abandoned rather than waited for.
constexpr int kCancelGraceMs = 2000;

const SecretSchema* keySchema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};  // the reserved members stay zero
    made.name = "app.lumora.desktop.AccountKey";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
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

KeyringLookup lookupSecret() {
  GAsyncResult* result = runKeyringCall([](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
    secret_password_lookup(keySchema(), c, done, data, "purpose", kPurpose, nullptr);
  });
  if (result == nullptr) return {false, std::nullopt, "the keyring did not answer"};
  GError* error = nullptr;
  gchar* password = secret_password_lookup_finish(result, &error);
  g_object_unref(result);
  if (error != nullptr) return {false, std::nullopt, errorText(error, "")};
  KeyringLookup lookup{true, std::nullopt, ""};
  if (password != nullptr) {
    lookup.secret = password;
    secret_password_free(password);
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

Result<void> storeSecret(const std::string& text) {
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

const KeyringModuleApi api = {lookupSecret, keyItemExists, storeSecret};

}  // namespace
}  // namespace lumora

extern "C" __attribute__((visibility("default"))) const lumora::KeyringModuleApi*
lumora_keyring_module_api() {
  return &lumora::api;
}
