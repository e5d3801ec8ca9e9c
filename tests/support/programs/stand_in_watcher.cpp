// A StatusNotifierWatcher that accepts every item and does nothing else, as a desktop's panel
// would from the item's point of view, and prints each call ("RegisterStatusNotifierItem <name>")
// on its standard output. support/tray_host.h starts it wherever a whole program must run against
// a host. Runs until killed.

#include <gio/gio.h>

#include <cstdio>

namespace {

constexpr char kXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

void onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) noexcept {
  const char* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  std::printf("%s %s\n", method, service);
  std::fflush(stdout);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void onBus(GDBusConnection* bus, const char*, gpointer) noexcept {
  static const GDBusInterfaceVTable vtable = {onMethod, nullptr, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

void onName(GDBusConnection*, const char*, gpointer) noexcept {
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main() {
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, onBus,
                 onName, nullptr, nullptr, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
