#include "support/stand_in_player.h"

#include <gio/gio.h>

#include <string_view>

namespace lumora::testing {
namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
  </interface>
</node>)";

}  // namespace

struct StandInPlayer::Access {
  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer self) {
    auto* player = static_cast<StandInPlayer*>(self);
    std::lock_guard lock(player->mutex_);
    std::string_view property = name;
    if (property == "Identity") return g_variant_new_string(player->identity_.c_str());
    if (property == "DesktopEntry") return g_variant_new_string(player->desktopEntry_.c_str());
    if (property == "PlaybackStatus") return g_variant_new_string(player->status_.c_str());
    GVariantBuilder metadata;
    g_variant_builder_init(&metadata, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&metadata, "{sv}", "mpris:trackid",
                          g_variant_new_object_path("/org/mpris/MediaPlayer2/Track/1"));
    if (!player->title_.empty()) {
      g_variant_builder_add(&metadata, "{sv}", "xesam:title", g_variant_new_string(player->title_.c_str()));
    }
    return g_variant_builder_end(&metadata);
  }
};

StandInPlayer::StandInPlayer(const std::string& address, std::string busName, std::string identity,
                             std::string desktopEntry)
    : busName_(std::move(busName)), identity_(std::move(identity)), desktopEntry_(std::move(desktopEntry)) {
  std::promise<void> ready;
  thread_ = std::thread([this, address, &ready] { run(address, ready); });
  ready.get_future().wait();
}

StandInPlayer::~StandInPlayer() {
  g_main_loop_quit(loop_);
  thread_.join();
}

void StandInPlayer::set(std::string status, std::string title) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
  title_ = std::move(title);
}

void StandInPlayer::run(const std::string& address, std::promise<void>& ready) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  loop_ = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {nullptr, &Access::getProperty, nullptr, {}};
  for (int i = 0; i < 2; ++i) {
    g_dbus_connection_register_object(connection, "/org/mpris/MediaPlayer2", node->interfaces[i], &vtable,
                                      this, nullptr, nullptr);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", busName_.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  ready.set_value();
  g_main_loop_run(loop_);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  g_dbus_node_info_unref(node);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace lumora::testing
