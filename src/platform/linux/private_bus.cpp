#include "platform/linux/private_bus.h"

namespace lumora {

GDBusConnection* openPrivateBusConnection(const char* address) {
  gchar* session = address ? nullptr : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address && !session) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address ? address : session,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(session);
  if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

}  // namespace lumora
