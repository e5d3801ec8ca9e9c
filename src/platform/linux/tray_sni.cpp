// The tray as a StatusNotifierItem of our own on the session bus, with its menu served by
// libdbusmenu-glib. Unlike an AppIndicator, such an item tells a left click (Activate) from the
// menu, which the host opens on a right click. Where no StatusNotifierWatcher runs, an icon in
// the X system tray (the xtray module) stands in until one appears.

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string>

#include "platform/linux/program_module.h"
#include "platform/linux/shell_runtime.h"
#include "platform/linux/tray_xembed_module.h"
#include "platform/shell.h"
#include "util/identity.h"

namespace lumora {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";

constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

struct Tray {
  bool created = false;
  std::vector<TrayMenuEntry> menu;
  RgbaImage live;
  RgbaImage faded;
  RgbaImage paused;
  TrayLook look;
  std::string busName;
  bool nameOwned = false;
  bool watcherPresent = false;
  // Whether a watcher owned its name when the tray was made: what start-up goes by.
  bool watcherAtCreate = false;
  bool statusIconShown = false;
  DbusmenuServer* menuServer = nullptr;
  DbusmenuMenuitem* checkItem = nullptr;
  DbusmenuMenuitem* pauseItem = nullptr;
};

const RgbaImage& iconOf(const Tray& t) { return t.look.paused ? t.paused : t.look.live ? t.live : t.faded; }

// The tooltip's first line is its title; the lines after it, its description.
std::pair<std::string, std::string> tooltipParts(const std::string& tooltip) {
  const std::size_t end = tooltip.find('\n');
  if (end == std::string::npos) return {tooltip, ""};
  return {tooltip.substr(0, end), tooltip.substr(end + 1)};
}

Tray& tray() {
  static Tray instance;
  return instance;
}

// The item's pixmaps are ARGB32 in network byte order.
GVariant* pixmapVariant(const RgbaImage& image) {
  std::vector<uint8_t> argb(image.pixels.size());
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    argb[i] = image.pixels[i + 3];
    argb[i + 1] = image.pixels[i];
    argb[i + 2] = image.pixels[i + 1];
    argb[i + 3] = image.pixels[i + 2];
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
  return g_variant_builder_end(&builder);
}

GVariant* emptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* getItemProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                          gpointer) noexcept {
  const Tray& t = tray();
  std::string_view property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(kAppId);
  if (property == "Title") return g_variant_new_string(kProductName);
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconPixmap") return pixmapVariant(iconOf(t));
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return emptyPixmaps();
  if (property == "ToolTip") {
    auto [title, description] = tooltipParts(t.look.tooltip);
    return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), title.c_str(), description.c_str());
  }
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (property == "Menu") return g_variant_new_object_path(kMenuPath);
  // The icon's state is drawn into its pixels, so the item names no themed icon and no folder of
  // icons (IconThemePath, which KDE's form of the item has and swaybar and waybar ask for) to look
  // one up in; hosts then draw the pixmap.
  return g_variant_new_string("");  // the icon, overlay, attention and movie names, the theme path: none
}

void onItemMethod(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer) noexcept {
  // The host opens the menu itself on a right click; only the left click does something here.
  if (std::string_view(method) == "Activate") trayIconActivated();
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void emitItemSignal(const char* signal) {
  if (!shellBus()) return;
  g_dbus_connection_emit_signal(shellBus(), nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
}

void onMenuItemActivated(DbusmenuMenuitem* item, guint, gpointer) noexcept {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumora-id"));
  if (id) trayMenuChosen(id);
}

void buildMenu() {
  Tray& t = tray();
  t.menuServer = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const TrayMenuEntry& entry : t.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.id.empty()) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
      g_object_set_data_full(G_OBJECT(item), "lumora-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(onMenuItemActivated),
                       nullptr);
      if (entry.checkable) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        t.checkItem = item;
      }
      if (entry.id == "pause") t.pauseItem = item;
    }
    dbusmenu_menuitem_child_append(root, item);
    g_object_unref(item);
  }
  dbusmenu_server_set_root(t.menuServer, root);
  g_object_unref(root);
}

void applyPauseText() {
  Tray& t = tray();
  if (!t.pauseItem || t.look.pauseText.empty()) return;
  dbusmenu_menuitem_property_set(t.pauseItem, DBUSMENU_MENUITEM_PROP_LABEL, t.look.pauseText.c_str());
}

void applyCheckMark() {
  Tray& t = tray();
  if (!t.checkItem) return;
  dbusmenu_menuitem_property_set_int(
      t.checkItem, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
      t.look.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

// The X system tray icon's module, loaded the first time no host is found; null when missing.
const XTrayModuleApi* xtray() {
  static const XTrayModuleApi* const api = []() -> const XTrayModuleApi* {
    auto entry = reinterpret_cast<const XTrayModuleApi* (*)()>(
        loadModuleEntry("lumora-xtray.so", "lumora_xtray_module_api"));
    return entry != nullptr ? entry() : nullptr;
  }();
  return api;
}

const XTrayHost& xtrayHost() {
  // The menu is GTK's where the toolkit can be loaded, so that a screen reader can reach it.
  static const XTrayHost host{
      [] { trayIconActivated(); }, [](const std::string& id) { trayMenuChosen(id); },
      [](int x, int y, unsigned time) { return popupTrayMenu(tray().menu, tray().look, x, y, time); }};
  return host;
}

void showStatusIcon() {
  Tray& t = tray();
  if (t.statusIconShown) return;
  const XTrayModuleApi* icon = xtray();
  if (!icon || !icon->show(&xtrayHost(), &t.menu, &t.live, &t.faded, &t.paused, &t.look)) return;
  t.statusIconShown = true;
}

void hideStatusIcon() {
  Tray& t = tray();
  if (!t.statusIconShown) return;
  xtray()->hide();
  t.statusIconShown = false;
}

// Whether a StatusNotifierWatcher owns its name on the bus right now.
bool watcherOnBus(GDBusConnection* bus) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

void onRegistered(GObject* source, GAsyncResult* result, gpointer) noexcept {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    hideStatusIcon();
  } else {
    g_error_free(error);
    showStatusIcon();
  }
}

void registerWithWatcher() {
  Tray& t = tray();
  if (!t.watcherPresent || !t.nameOwned) return;
  g_dbus_connection_call(shellBus(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", t.busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, onRegistered, nullptr);
}

void onNameAcquired(GDBusConnection*, const char*, gpointer) noexcept {
  tray().nameOwned = true;
  registerWithWatcher();
}

void onNameLost(GDBusConnection*, const char*, gpointer) noexcept { tray().nameOwned = false; }

void onWatcherAppeared(GDBusConnection*, const char*, const char*, gpointer) noexcept {
  tray().watcherPresent = true;
  registerWithWatcher();
}

void onWatcherVanished(GDBusConnection*, const char*, gpointer) noexcept {
  tray().watcherPresent = false;
  showStatusIcon();
}

}  // namespace

Result<void> createTray(const std::vector<TrayMenuEntry>& menu, const RgbaImage& liveIcon,
                        const RgbaImage& fadedIcon, const TrayLook& look) {
  Tray& t = tray();
  if (t.created) return {};
  t.menu = menu;
  t.live = liveIcon;
  t.faded = fadedIcon;
  t.paused = pausedIcon(fadedIcon);
  t.look = look;
  GDBusConnection* bus = shellBus();
  if (!bus) {
    // No session bus, so no notification host can reach us: the X system tray is all there is.
    showStatusIcon();
    t.created = true;
    return {};
  }

  static const GDBusInterfaceVTable vtable = {onItemMethod, getItemProperty, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  GError* error = nullptr;
  guint id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable, nullptr, nullptr,
                                               &error);
  g_dbus_node_info_unref(node);
  if (id == 0) {
    std::string message = std::string("tray: ") + error->message;
    g_error_free(error);
    return failure(message);
  }
  buildMenu();
  applyCheckMark();
  applyPauseText();
  t.busName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  g_bus_own_name_on_connection(bus, t.busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, onNameAcquired,
                               onNameLost, nullptr, nullptr);
  g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, onWatcherAppeared,
                                 onWatcherVanished, nullptr, nullptr);
  // Asked now rather than when the watch reports, so that start-up knows whether the icon can
  // show at all.
  t.watcherAtCreate = watcherOnBus(bus);
  if (!t.watcherAtCreate) showStatusIcon();
  t.created = true;
  return {};
}

bool trayCanAppear() {
  const Tray& t = tray();
  if (!t.created) return false;
  return t.statusIconShown || t.watcherAtCreate;
}

void updateTray(const TrayLook& look) {
  Tray& t = tray();
  if (!t.created) return;
  const TrayLook before = t.look;
  t.look = look;
  if (before.checked != look.checked) applyCheckMark();
  if (before.pauseText != look.pauseText) applyPauseText();
  if (before.live != look.live || before.paused != look.paused) emitItemSignal("NewIcon");
  if (before.tooltip != look.tooltip) emitItemSignal("NewToolTip");
  if (t.statusIconShown) xtray()->update(&look);
}

}  // namespace lumora
