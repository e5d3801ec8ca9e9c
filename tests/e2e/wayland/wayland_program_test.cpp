// The real program on a Wayland desktop: under sway (headless), native windows taking turns in
// front become segments named after their processes, the program's own window is skipped, titles
// follow, an idle minute ends a segment unless media plays, and the tray item joins swaybar's
// tray. Under weston, which shows programs no other window, the program starts, records nothing
// and says why in the log and the tray.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include "store/data_files.h"
#include "store/day_files.h"
#include "store/records.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/stand_in_player.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"
#include "support/wayland_sessions.h"
#include "util/local_time.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Process;
using testing::readFile;
using testing::registeredItems;
using testing::StandInPlayer;
using testing::SwaySession;
using testing::TrayHost;
using testing::WaylandApp;
using testing::WaylandProgram;
using testing::WaylandSession;
using testing::WestonSession;

// A tick every two seconds, plus the tick's own work and the scheduler's slack.
constexpr int64_t kTickSlackMs = 2000 + 1500;

GVariant* property(GDBusConnection* bus, const std::string& service, const char* path, const char* interface,
                   const char* name) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, service.c_str(), path, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// The tooltip as the program wrote it: its title, and its description on the lines after it.
std::string tooltipOf(GDBusConnection* bus, const std::string& item) {
  GVariant* value = property(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
  if (!value) return "";
  const char* title = nullptr;
  const char* description = nullptr;
  g_variant_get_child(value, 2, "&s", &title);
  g_variant_get_child(value, 3, "&s", &description);
  std::string text = title;
  if (*description) text += std::string("\n") + description;
  g_variant_unref(value);
  return text;
}

TEST(WaylandProgram, UnderSwayRecordsNativeWindowsSkipsItsOwnAndJoinsSwaybarsTray) {
  std::string error;
  std::unique_ptr<SwaySession> session = SwaySession::start(true, &error);
  ASSERT_TRUE(session) << error;
  const std::string writerTitle = "Brief an Anna — Entwurf";
  const std::string writerRenamed = "Brief an Anna — fertig";
  const std::string sketcherTitle = "Эскиз №2 ✎";
  std::optional<WaylandApp> writer = session->showApp("writer", "org.example.Writer", writerTitle);
  std::optional<WaylandApp> sketcher = session->showApp("sketcher", "org.example.Sketcher", sketcherTitle);
  ASSERT_TRUE(writer && sketcher);
  ASSERT_TRUE(session->activate("org.example.Writer"));

  WaylandProgram program(*session, "e2e0wayl");
  std::optional<Process> lumora = program.launch(true);
  ASSERT_TRUE(lumora);
  ASSERT_TRUE(program.waitForLine("collector: ready")) << program.output();
  int64_t readyMs = systemNowMs();
  EXPECT_EQ(program.waitForLine("desktop: "),
            "desktop: Wayland, windows from sway IPC, idle time from org_kde_kwin_idle");

  // The tray item joins swaybar's tray, and shows that recording is on.
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(lumora->pid()) + "-1";
  GDBusConnection* bus = session->bus().connection();
  // swaybar keeps an item as its bus name and object path.
  EXPECT_TRUE(eventually(
      [&] { return std::ranges::count(registeredItems(bus), item + "/StatusNotifierItem") == 1; }, 20s));
  EXPECT_TRUE(tooltipOf(bus, item).starts_with("Lumora — recording")) << tooltipOf(bus, item);
  // swaybar asks an item of KDE's form for its icon theme folder too; the item has none, and
  // swaybar draws its pixmap.
  GVariant* themePath =
      property(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconThemePath");
  ASSERT_TRUE(themePath);
  EXPECT_STREQ(g_variant_get_string(themePath, nullptr), "");
  g_variant_unref(themePath);

  session->keepUserBusy(20s);
  ASSERT_TRUE(WaylandSession::retitle(*writer, writerRenamed));
  session->keepUserBusy(15s);
  int64_t switchMs = systemNowMs();
  ASSERT_TRUE(session->activate("org.example.Sketcher"));
  session->keepUserBusy(34s);

  // The program's own window in front neither extends nor ends what the user was doing.
  std::optional<Process> second = program.launch(false);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->wait(20s));
  // The window belongs to the program's window process, and its app id names the desktop entry
  // (app.lumora.desktop.desktop), so that the desktop finds its launcher and icon.
  ASSERT_TRUE(eventually(
      [&] {
        const pid_t window = testing::windowProcessOf(lumora->pid());
        return window &&
               session->command("[app_id=\"app.lumora.desktop\" pid=" + std::to_string(window) + "] focus");
      },
      30s))
      << readFile(session->home() / "compositor.log");
  session->keepUserBusy(8s);
  ASSERT_TRUE(session->activate("org.example.Sketcher"));
  session->keepUserBusy(4s);
  int64_t stopMs = systemNowMs();
  EXPECT_TRUE(program.endsCleanly(*lumora)) << program.output();

  std::vector<Segment> segments = program.segments(readyMs, stopMs);
  ASSERT_EQ(segments.size(), 2u) << program.log();
  EXPECT_EQ(segments[0].app, "writer");
  // The segment keeps the title the window had last.
  EXPECT_EQ(segments[0].title, writerRenamed);
  EXPECT_GE(segments[0].startMs, readyMs - 1000);
  EXPECT_LE(segments[0].startMs, readyMs + kTickSlackMs);
  EXPECT_EQ(segments[0].endMs, segments[1].startMs);
  EXPECT_GE(segments[1].startMs, switchMs);
  EXPECT_LE(segments[1].startMs, switchMs + kTickSlackMs);
  EXPECT_EQ(segments[1].app, "sketcher");
  EXPECT_EQ(segments[1].title, sketcherTitle);
  EXPECT_GE(segments[1].endMs, stopMs - kTickSlackMs);
  // The sample lines name the process, as sway tells it.
  EXPECT_NE(program.log().find("sample: app=writer pid=" + std::to_string(writer->pid) + " "),
            std::string::npos)
      << program.log();
}

TEST(WaylandProgram, UnderSwayAnIdleMinuteEndsTheSegmentUnlessMediaPlays) {
  std::string error;
  std::unique_ptr<SwaySession> session = SwaySession::start(false, &error);
  ASSERT_TRUE(session) << error;
  std::optional<WaylandApp> reader = session->showApp("reader", "org.example.Reader", "Kapitel 3");
  std::optional<WaylandApp> watcher = session->showApp("watcher", "org.example.Watcher", "Вечерний выпуск");
  ASSERT_TRUE(reader && watcher);
  // The watcher plays media, as its MPRIS player says.
  StandInPlayer player(session->bus().address(), "org.mpris.MediaPlayer2.watcher", "Watcher", "watcher");
  player.set("Playing", "Вечерний выпуск");
  ASSERT_TRUE(session->activate("org.example.Reader"));

  WaylandProgram program(*session, "e2e0wayl");
  std::optional<Process> lumora = program.launch(true);
  ASSERT_TRUE(lumora);
  ASSERT_TRUE(program.waitForLine("collector: ready")) << program.output();
  int64_t readyMs = systemNowMs();
  session->keepUserBusy(33s);
  ASSERT_TRUE(session->resetIdle());
  int64_t lastInputMs = systemNowMs();
  // An idle minute, and the segment's end is read back where the input stopped.
  ASSERT_TRUE(eventually([&] { return !program.segments(readyMs, systemNowMs()).empty(); }, 75s, 500ms));
  int64_t endedMs = systemNowMs();
  EXPECT_GE(endedMs - lastInputMs, 60000);
  // Still idle: the watcher in front plays, so its stretch is recorded all the same.
  ASSERT_TRUE(session->activate("org.example.Watcher"));
  int64_t watchMs = systemNowMs();
  // Idle on purpose: no input may come until the stretch is long enough to be kept.
  EXPECT_TRUE(program.waitForStretchToBeKept("watcher", 45s)) << program.log();
  int64_t stopMs = systemNowMs();
  EXPECT_TRUE(program.endsCleanly(*lumora)) << program.output();

  std::vector<Segment> segments = program.segments(readyMs, stopMs);
  ASSERT_EQ(segments.size(), 2u) << program.log();
  EXPECT_EQ(segments[0].app, "reader");
  EXPECT_GE(segments[0].endMs, lastInputMs - kTickSlackMs);
  EXPECT_LE(segments[0].endMs, lastInputMs + kTickSlackMs);
  EXPECT_EQ(segments[1].app, "watcher");
  EXPECT_GE(segments[1].startMs, watchMs);
  EXPECT_LE(segments[1].startMs, watchMs + kTickSlackMs);
  EXPECT_GE(segments[1].endMs, stopMs - kTickSlackMs);
}

TEST(WaylandProgram, UnderWestonStartsRecordsNothingAndSaysWhy) {
  std::string error;
  std::unique_ptr<WestonSession> session = WestonSession::start(&error);
  ASSERT_TRUE(session) << error;
  std::optional<TrayHost> tray = TrayHost::start(session->bus(), &error);
  ASSERT_TRUE(tray) << error;
  std::optional<WaylandApp> writer = session->showApp("writer", "org.example.Writer", "Notes");
  ASSERT_TRUE(writer);

  WaylandProgram program(*session, "e2e0wayl");
  std::optional<Process> lumora = program.launch(true);
  ASSERT_TRUE(lumora);
  ASSERT_TRUE(program.waitForLine("collector: ready")) << program.output();
  int64_t readyMs = systemNowMs();
  EXPECT_EQ(
      program.waitForLine("desktop: "),
      "desktop: Wayland, no source of the window in front (wlr foreign toplevel: the compositor offers no "
      "zwlr_foreign_toplevel_manager_v1): recording cannot see windows on this desktop, no idle time (the "
      "compositor offers neither ext_idle_notifier_v1 nor org_kde_kwin_idle)");
  std::optional<std::string> item = tray->nextItem();
  ASSERT_TRUE(item);
  GDBusConnection* bus = session->bus().connection();
  EXPECT_TRUE(eventually([&] {
    // The state, then why nothing is recorded, before what the tooltip says of today.
    return tooltipOf(bus, *item)
        .starts_with("Lumora — recording\nRecording cannot see windows on this desktop");
  })) << tooltipOf(bus, *item);
  // Ticks go by, and none of them records anything.
  ASSERT_TRUE(program.waitForLine("sample: app= pid=0 idle=0s media=false", 10s)) << program.log();
  EXPECT_TRUE(program.endsCleanly(*lumora)) << program.output();
  EXPECT_TRUE(program.segments(readyMs, systemNowMs()).empty());
}

}  // namespace
}  // namespace lumora
