// The tray menu of the X system tray icon as a GTK menu. The menu module, loaded the first time
// the menu opens.

#include <gtk/gtk.h>

#include <string>

#include "platform/linux/tray_menu_module.h"

namespace lumora {
namespace {

const MenuHost* host = nullptr;
GtkWidget* openMenu = nullptr;

void onItemActivated(GtkMenuItem* item, gpointer) noexcept {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumora-id"));
  if (id && host && host->menuChosen) host->menuChosen(id);
}

// The menu is made anew each time it opens; it goes once it has closed and its choice is through.
gboolean destroyMenu(gpointer menu) noexcept {
  gtk_widget_destroy(GTK_WIDGET(menu));
  if (openMenu == menu) openMenu = nullptr;
  return G_SOURCE_REMOVE;
}

void onDeactivate(GtkMenuShell* menu, gpointer) noexcept { g_idle_add(destroyMenu, menu); }

bool start(const MenuHost* menuHost) {
  host = menuHost;
  return gtk_init_check(nullptr, nullptr);
}

void popup(const std::vector<TrayMenuEntry>* menuEntries, const TrayLook* lookNow, int x, int y) {
  const std::vector<TrayMenuEntry>& entries = *menuEntries;
  const TrayLook& look = *lookNow;
  if (openMenu) destroyMenu(openMenu);
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuEntry& entry : entries) {
    GtkWidget* item = nullptr;
    if (entry.id.empty()) {
      item = gtk_separator_menu_item_new();
    } else {
      const std::string& text = entry.id == "pause" && !look.pauseText.empty() ? look.pauseText : entry.text;
      if (entry.checkable) {
        item = gtk_check_menu_item_new_with_label(text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), look.checked);
      } else {
        item = gtk_menu_item_new_with_label(text.c_str());
      }
      g_object_set_data_full(G_OBJECT(item), "lumora-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(onItemActivated), nullptr);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(onDeactivate), nullptr);
  openMenu = menu;
  GdkWindow* root = gdk_get_default_root_window();
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

const MenuModuleApi api = {start, popup};

}  // namespace
}  // namespace lumora

extern "C" __attribute__((visibility("default"))) const lumora::MenuModuleApi* lumora_menu_module_api() {
  return &lumora::api;
}
