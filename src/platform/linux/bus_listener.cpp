#include "platform/linux/bus_listener.h"

#include "platform/linux/private_bus.h"

namespace lumora {

std::unique_ptr<BusListener> BusListener::open(const char* peerName, std::string* why) {
  GDBusConnection* connection = openPrivateBusConnection(nullptr);
  if (!connection) {
    if (why) *why = "no session bus";
    return nullptr;
  }
  std::unique_ptr<BusListener> listener(new BusListener(connection, g_main_context_new()));
  listener->peerName_ = peerName;
  // Subscribed before the owner is asked, so that no change between the two goes unseen.
  listener->enter();
  listener->ownerSubscription_ = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      peerName, G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged, listener.get(), nullptr);
  listener->leave();
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", peerName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) {
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    listener->peerOwner_ = owner;
    g_variant_unref(reply);
  }
  return listener;
}

BusListener::~BusListener() {
  if (ownerSubscription_) g_dbus_connection_signal_unsubscribe(connection_, ownerSubscription_);
  // Whatever the connection still queued for this context is let go with it.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  pump();
  g_object_unref(connection_);
  g_main_context_unref(context_);
}

std::string BusListener::uniqueName() const {
  const char* name = g_dbus_connection_get_unique_name(connection_);
  return name ? name : "";
}

bool BusListener::fromPeer(const char* sender) const {
  return sender && !peerOwner_.empty() && peerOwner_ == sender;
}

void BusListener::pump() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

void BusListener::onOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GVariant* parameters, gpointer data) noexcept {
  auto* listener = static_cast<BusListener*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  if (listener->peerName_ == name) listener->peerOwner_ = newOwner;
}

}  // namespace lumora
