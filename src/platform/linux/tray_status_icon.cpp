// The toolkit's own status icon, for desktops without a StatusNotifierItem host (an XEmbed
// system tray). Part of the toolkit module. GtkStatusIcon is deprecated but is the only way
// GTK 3 reaches such trays.

#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

#include <string>

#include "platform/linux/shell_gtk_module.h"
#include "util/identity.h"

namespace lumora {
namespace {

const GtkModuleHost* iconHost = nullptr;
GtkStatusIcon* statusIcon = nullptr;
GtkWidget* menuWidget = nullptr;
GtkWidget* checkItem = nullptr;
GdkPixbuf* livePixbuf = nullptr;
GdkPixbuf* fadedPixbuf = nullptr;
bool settingCheck = false;

void freePixels(guchar* pixels, gpointer) noexcept { g_free(pixels); }

void onItemActivated(GtkMenuItem* item, gpointer) noexcept {
  if (settingCheck) return;  // our own change of the check mark, not the user's choice
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumora-id"));
  if (id) iconHost->menuChosen(id);
}

void onActivate(GtkStatusIcon*, gpointer) noexcept { iconHost->iconActivated(); }

void onPopupMenu(GtkStatusIcon*, guint, guint, gpointer) noexcept {
  gtk_menu_popup_at_pointer(GTK_MENU(menuWidget), nullptr);
}

}  // namespace

GdkPixbuf* pixbufFromRgba(const RgbaImage& image) {
  auto* pixels = static_cast<guchar*>(g_memdup2(image.pixels.data(), image.pixels.size()));
  return gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                  image.width * 4, freePixels, nullptr);
}

bool createStatusIconImpl(const GtkModuleHost* host, const std::vector<TrayMenuEntry>* menu,
                          const RgbaImage* live, const RgbaImage* faded) {
  iconHost = host;
  if (statusIcon) return true;
  livePixbuf = pixbufFromRgba(*live);
  fadedPixbuf = pixbufFromRgba(*faded);
  menuWidget = gtk_menu_new();
  for (const TrayMenuEntry& entry : *menu) {
    GtkWidget* item = nullptr;
    if (entry.id.empty()) {
      item = gtk_separator_menu_item_new();
    } else {
      item = entry.checkable ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                             : gtk_menu_item_new_with_label(entry.text.c_str());
      g_object_set_data_full(G_OBJECT(item), "lumora-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(onItemActivated), nullptr);
      if (entry.checkable) checkItem = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menuWidget), item);
  }
  gtk_widget_show_all(menuWidget);
  statusIcon = gtk_status_icon_new_from_pixbuf(livePixbuf);
  gtk_status_icon_set_title(statusIcon, kProductName);
  gtk_status_icon_set_name(statusIcon, kAppId);
  g_signal_connect(statusIcon, "activate", G_CALLBACK(onActivate), nullptr);
  g_signal_connect(statusIcon, "popup-menu", G_CALLBACK(onPopupMenu), nullptr);
  gtk_status_icon_set_visible(statusIcon, TRUE);
  return true;
}

void updateStatusIconImpl(const TrayLook* look) {
  if (!statusIcon) return;
  if (checkItem) {
    settingCheck = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(checkItem), look->checked);
    settingCheck = false;
  }
  gtk_status_icon_set_from_pixbuf(statusIcon, look->live ? livePixbuf : fadedPixbuf);
  gtk_status_icon_set_tooltip_text(statusIcon, look->tooltip.c_str());
}

void removeStatusIconImpl() {
  if (!statusIcon) return;
  gtk_status_icon_set_visible(statusIcon, FALSE);
  g_clear_object(&statusIcon);
  gtk_widget_destroy(menuWidget);
  menuWidget = nullptr;
  checkItem = nullptr;
  g_clear_object(&livePixbuf);
  g_clear_object(&fadedPixbuf);
}

}  // namespace lumora
