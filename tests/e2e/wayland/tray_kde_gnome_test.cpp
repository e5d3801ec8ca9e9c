// The program's tray item in the Wayland sessions of KDE Plasma and GNOME: under GNOME Shell the
// AppIndicator extension is the watcher it registers with; Plasma's own panel does not run here,
// so under KWin a stand-in panel's watcher takes the item.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "support/eventually.h"
#include "support/tray_host.h"
#include "support/wayland_sessions.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::GnomeShellSession;
using testing::KWinSession;
using testing::Process;
using testing::registeredItems;
using testing::TrayHost;
using testing::WaylandProgram;

std::string ownerOf(GDBusConnection* bus, pid_t pid) {
  // The program's connections are found by their process: the item is named by the unique name.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::string found;
  if (!reply) return found;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const gchar* name = nullptr;
  while (found.empty() && g_variant_iter_next(names, "&s", &name)) {
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!owner) continue;
    guint32 ownerPid = 0;
    g_variant_get(owner, "(u)", &ownerPid);
    g_variant_unref(owner);
    if (static_cast<pid_t>(ownerPid) == pid && name[0] == ':') found = name;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

TEST(WaylandTray, RegistersWithGnomeShellsAppIndicatorExtension) {
  std::string error;
  std::unique_ptr<GnomeShellSession> shell = GnomeShellSession::start(&error);
  ASSERT_TRUE(shell) << error;
  GDBusConnection* bus = shell->bus().connection();
  GVariant* enabled =
      g_dbus_connection_call_sync(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                                  "EnableExtension", g_variant_new("(s)", "ubuntu-appindicators@ubuntu.com"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_TRUE(enabled);
  g_variant_unref(enabled);
  ASSERT_TRUE(shell->bus().waitForName("org.kde.StatusNotifierWatcher"));

  WaylandProgram program(*shell, "e2e0tray");
  std::optional<Process> lumora = program.launch(true);
  ASSERT_TRUE(lumora);
  std::string owner;
  bool registered = eventually(
      [&] {
        if (!lumora->running()) return true;
        if (owner.empty()) owner = ownerOf(bus, lumora->pid());
        if (owner.empty()) return false;
        // The extension names an item by the unique name of its connection, or by the name the
        // item registered under.
        std::string named = "org.kde.StatusNotifierItem-" + std::to_string(lumora->pid()) + "-";
        for (const std::string& item : registeredItems(bus)) {
          if (item.starts_with(owner + "/") || item.starts_with(named)) return true;
        }
        return false;
      },
      20s, 100ms);
  ASSERT_TRUE(lumora->running()) << program.output();
  EXPECT_TRUE(registered) << owner << "\n" << program.output();
  lumora->stop(SIGTERM);
}

TEST(WaylandTray, RegistersWithAPanelsWatcherUnderKWin) {
  std::string error;
  std::unique_ptr<KWinSession> kwin = KWinSession::start(&error);
  ASSERT_TRUE(kwin) << error;
  std::optional<TrayHost> host = TrayHost::start(kwin->bus(), &error);
  ASSERT_TRUE(host) << error;
  WaylandProgram program(*kwin, "e2e0tray");
  std::optional<Process> lumora = program.launch(true);
  ASSERT_TRUE(lumora);
  std::optional<std::string> item = host->nextItem();
  ASSERT_TRUE(item) << program.output();
  EXPECT_TRUE(item->starts_with("org.kde.StatusNotifierItem-" + std::to_string(lumora->pid()) + "-"))
      << *item;
  lumora->stop(SIGTERM);
}

}  // namespace
}  // namespace lumora
