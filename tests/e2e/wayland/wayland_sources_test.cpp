// The sources of a Wayland desktop against the real compositors: what sway's IPC and wlroots'
// toplevel protocol say of the window in front as focus and titles change, idle time from the
// compositor's notices, and what a compositor that offers none of them answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/window_source.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/wayland_sessions.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ScopedEnv;
using testing::SwaySession;
using testing::WaylandApp;
using testing::WaylandSession;
using testing::WestonSession;

// The test process as a program of the session.
struct InSession {
  InSession(const WaylandSession& session, const char* swaySocket)
      : runtime("XDG_RUNTIME_DIR", (session.home() / "run").c_str()),
        display("WAYLAND_DISPLAY", session.waylandDisplay().c_str()),
        sway("SWAYSOCK", swaySocket) {}
  ScopedEnv runtime, display, sway;
};

TEST(WaylandSources, BothSwaySourcesFollowFocusTitlesAndClosedWindows) {
  std::string error;
  std::unique_ptr<SwaySession> session = SwaySession::start(false, &error);
  ASSERT_TRUE(session) << error;
  InSession scope(*session, session->swaySocket().c_str());
  std::optional<WaylandApp> writer =
      session->showApp("writer", "org.example.Writer", "Brief an Anna — Entwurf");
  std::optional<WaylandApp> sketcher = session->showApp("sketcher", "org.example.Sketcher", "Эскиз №2 ✎");
  ASSERT_TRUE(writer && sketcher);

  struct Case {
    const char* name;
    std::function<std::unique_ptr<WindowSource>(std::string*)> open;
    bool namesProcesses;
  };
  const Case cases[] = {{"sway IPC", openSwayWindows, true},
                        {"wlr foreign toplevel", openWlrToplevelWindows, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    std::unique_ptr<WindowSource> source = c.open(&why);
    ASSERT_TRUE(source) << why;
    EXPECT_EQ(source->name(), c.name);
    auto frontIs = [&](const std::string& appId, const std::string& title) {
      std::optional<FrontWindow> front = source->front();
      return front && front->appId == appId && front->title == title;
    };

    ASSERT_TRUE(session->activate("org.example.Writer"));
    ASSERT_TRUE(eventually([&] { return frontIs("org.example.Writer", "Brief an Anna — Entwurf"); }));
    std::optional<FrontWindow> first = source->front();
    EXPECT_EQ(first->pid, c.namesProcesses ? writer->pid : 0u);
    EXPECT_FALSE(first->xwayland);
    EXPECT_NE(first->id, 0u);

    ASSERT_TRUE(session->activate("org.example.Sketcher"));
    ASSERT_TRUE(eventually([&] { return frontIs("org.example.Sketcher", "Эскиз №2 ✎"); }));
    EXPECT_NE(source->front()->id, first->id);
    ASSERT_TRUE(WaylandSession::retitle(*sketcher, "Эскиз №3"));
    ASSERT_TRUE(eventually([&] { return frontIs("org.example.Sketcher", "Эскиз №3"); }));
    ASSERT_TRUE(WaylandSession::retitle(*sketcher, "Эскиз №2 ✎"));
    ASSERT_TRUE(eventually([&] { return frontIs("org.example.Sketcher", "Эскиз №2 ✎"); }));
  }

  // A closed window in front gives way to the one that takes the focus.
  std::string why;
  std::unique_ptr<WindowSource> sway = openSwayWindows(&why);
  std::unique_ptr<WindowSource> wlr = openWlrToplevelWindows(&why);
  ASSERT_TRUE(sway && wlr);
  sketcher->process.closeInput();
  ASSERT_TRUE(sketcher->process.wait(10s));
  for (WindowSource* source : {sway.get(), wlr.get()}) {
    SCOPED_TRACE(source->name());
    EXPECT_TRUE(eventually([&] {
      std::optional<FrontWindow> front = source->front();
      return front && front->appId == "org.example.Writer";
    }));
  }
}

TEST(WaylandSources, IdleTimeGrowsWithoutInputAndAKeyEndsIt) {
  std::string error;
  std::unique_ptr<SwaySession> session = SwaySession::start(false, &error);
  ASSERT_TRUE(session) << error;
  InSession scope(*session, session->swaySocket().c_str());
  std::string why;
  std::unique_ptr<IdleSource> idle = openWaylandIdle(&why);
  ASSERT_TRUE(idle) << why;
  // sway 1.7 has only KDE's protocol; later ones have both, and the newer is preferred.
  EXPECT_EQ(idle->name(), "org_kde_kwin_idle");

  ASSERT_TRUE(session->resetIdle());
  uint32_t first = 0;
  ASSERT_TRUE(eventually([&] {
    first = idle->idleMs().value_or(0);
    return first >= 1000;
  }));
  ASSERT_TRUE(eventually([&] { return idle->idleMs().value_or(0) >= first + 1000; }));
  ASSERT_TRUE(session->resetIdle());
  EXPECT_TRUE(eventually([&] { return idle->idleMs() == 0u; }, 5s, 20ms));
}

// The desktop that start-up picks under sway: the window in front with its process, executable and
// title, and what is inside it read from the accessibility bus by that process and title.
TEST(WaylandDesktop, UnderSwayNamesTheProcessAndReadsTheWindowsAccessibilityTree) {
  std::string error;
  std::unique_ptr<SwaySession> session = SwaySession::start(false, &error);
  ASSERT_TRUE(session) << error;
  InSession scope(*session, session->swaySocket().c_str());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session->bus().address().c_str());
  ScopedEnv type("XDG_SESSION_TYPE", "wayland");
  ScopedEnv noX("DISPLAY", nullptr);
  std::optional<WaylandApp> reader = session->showApp("reader", "org.example.Reader", "Kapitel 3 — Notizen",
                                                      {{"NO_AT_BRIDGE", std::nullopt}});
  ASSERT_TRUE(reader);
  ASSERT_TRUE(session->activate("org.example.Reader"));

  std::unique_ptr<Desktop> desktop = openDesktop();
  ASSERT_TRUE(desktop->canSeeWindows());
  std::optional<WindowId> window;
  ASSERT_TRUE(eventually([&] { return (window = desktop->foregroundWindow()).has_value(); }));
  EXPECT_EQ(desktop->windowProcessId(*window), reader->pid);
  EXPECT_EQ(desktop->processImageName(reader->pid), "reader");
  EXPECT_EQ(desktop->windowTitle(*window), "Kapitel 3 — Notizen");
  std::vector<std::string> names;
  ASSERT_TRUE(eventually([&] { return !(names = desktop->childNames(*window)).empty(); }, 20s, 250ms));
  EXPECT_EQ(names[0], "Kapitel 3 — Notizen");
}

// On a wlroots compositor other than sway, windows come without their processes: each
// application is named after the program its desktop entry starts, or its app id without one.
TEST(WaylandDesktop, WithoutSwaysSocketNamesApplicationsAfterTheirDesktopEntries) {
  std::string error;
  std::unique_ptr<SwaySession> session = SwaySession::start(false, &error);
  ASSERT_TRUE(session) << error;
  InSession scope(*session, nullptr);
  ScopedEnv type("XDG_SESSION_TYPE", "wayland");
  ScopedEnv noX("DISPLAY", nullptr);
  testing::TempDir entries;
  std::filesystem::create_directories(entries.path() / "applications");
  // The desktop lists an entry only when the program it starts is there.
  const std::filesystem::path program = entries.path() / "reader-app";
  testing::writeFile(program, "#!/bin/sh\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  testing::writeFile(entries.path() / "applications" / "org.example.Reader.desktop",
                     "[Desktop Entry]\nType=Application\nName=Reader\nExec=" + program.string() + " %U\n");
  testing::writeFile(entries.path() / "applications" / "org.example.Boxed.desktop",
                     "[Desktop Entry]\nType=Application\nName=Boxed\nExec=env GDK_BACKEND=wayland " +
                         program.string() + "\n");
  ScopedEnv dataDirs("XDG_DATA_DIRS", entries.path().c_str());
  ScopedEnv dataHome("XDG_DATA_HOME", (entries.path() / "none").c_str());

  std::unique_ptr<Desktop> desktop = openDesktop();
  struct Case {
    const char* appId;
    const char* program;
  };
  const Case cases[] = {
      {"org.example.Reader", "reader-app"},
      // Started through a launcher, whose name says nothing of the application.
      {"org.example.Boxed", "org.example.Boxed"},
      {"org.example.Plain", "org.example.Plain"},
  };
  std::vector<WaylandApp> apps;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appId);
    std::optional<WaylandApp> app = session->showApp("client", c.appId, std::string(c.appId) + " window");
    ASSERT_TRUE(app);
    ASSERT_TRUE(session->activate(c.appId));
    std::optional<WindowId> window;
    ASSERT_TRUE(eventually([&] {
      window = desktop->foregroundWindow();
      return window && desktop->windowTitle(*window) == std::string(c.appId) + " window";
    }));
    EXPECT_EQ(desktop->windowProcessId(*window), 0u);
    EXPECT_EQ(desktop->processImageName(0), c.program);
    apps.push_back(std::move(*app));
  }
}

TEST(WaylandSources, WestonOffersNeitherAndSaysSo) {
  std::string error;
  std::unique_ptr<WestonSession> session = WestonSession::start(&error);
  ASSERT_TRUE(session) << error;
  InSession scope(*session, nullptr);
  std::string why;
  EXPECT_FALSE(openWlrToplevelWindows(&why));
  EXPECT_EQ(why, "the compositor offers no zwlr_foreign_toplevel_manager_v1");
  EXPECT_FALSE(openSwayWindows(&why));
  EXPECT_EQ(why, "SWAYSOCK is not set");
  EXPECT_FALSE(openWaylandIdle(&why));
  EXPECT_EQ(why, "the compositor offers neither ext_idle_notifier_v1 nor org_kde_kwin_idle");
}

}  // namespace
}  // namespace lumora
