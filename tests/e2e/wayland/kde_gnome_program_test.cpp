// The real program in KDE Plasma's and GNOME's Wayland sessions (KWin and GNOME Shell, headless):
// native windows taking turns in front become segments named after their processes, with the
// titles they had last; the program's own window is skipped; an idle minute ends the segment in
// progress unless the application in front plays media. Each desktop runs the whole story once,
// since the idle minute is most of its time.
#include <gtest/gtest.h>
#include <signal.h>

#include "store/data_files.h"
#include "store/day_files.h"
#include "store/records.h"
#include "support/eventually.h"
#include "support/stand_in_player.h"
#include "support/wayland_sessions.h"
#include "util/local_time.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::GnomeShellSession;
using testing::KWinSession;
using testing::Process;
using testing::StandInPlayer;
using testing::WaylandApp;
using testing::WaylandProgram;
using testing::WaylandSession;

// A tick every two seconds, plus the tick's own work and the scheduler's slack.
constexpr int64_t kTickSlackMs = 2000 + 1500;

// The whole story in `session`, whose window source the log names as `source`.
void recordsTheSession(WaylandSession& session, const std::string& source) {
  // The writer comes last, so that the focus a new window takes ends with it.
  std::optional<WaylandApp> watcher = session.showApp("watcher", "org.example.Watcher", "Вечерний выпуск");
  std::optional<WaylandApp> sketcher = session.showApp("sketcher", "org.example.Sketcher", "Эскиз №2 ✎");
  std::optional<WaylandApp> writer =
      session.showApp("writer", "org.example.Writer", "Brief an Anna — Entwurf");
  ASSERT_TRUE(writer && sketcher && watcher);
  StandInPlayer player(session.bus().address(), "org.mpris.MediaPlayer2.watcher", "Watcher", "watcher");
  player.set("Playing", "Вечерний выпуск");
  ASSERT_TRUE(eventually([&] { return session.activate("org.example.Writer"); }, 10s));
  session.resetIdle();

  WaylandProgram program(session, "e2e0kdgn");
  std::optional<Process> lumora = program.launch(true);
  ASSERT_TRUE(lumora);
  ASSERT_TRUE(program.waitForLine("collector: ready")) << program.output();
  int64_t readyMs = systemNowMs();
  std::optional<std::string> desktop = program.waitForLine("desktop: ");
  ASSERT_TRUE(desktop);
  EXPECT_TRUE(desktop->starts_with("desktop: Wayland, windows from " + source + ", idle time from "))
      << *desktop;

  session.keepUserBusy(20s);
  ASSERT_TRUE(WaylandSession::retitle(*writer, "Brief an Anna — fertig"));
  session.keepUserBusy(15s);
  int64_t switchMs = systemNowMs();
  ASSERT_TRUE(session.activate("org.example.Sketcher"));
  // With the program's window in front after it, the sketcher's stretch lasts over 30 seconds.
  session.keepUserBusy(22s);

  // The program's own window in front neither extends nor ends what the user was doing.
  std::optional<Process> second = program.launch(false);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->wait(20s));
  // The window belongs to the program's window process.
  ASSERT_TRUE(eventually(
      [&] {
        const pid_t window = testing::windowProcessOf(lumora->pid());
        return window && session.activateProcess(static_cast<uint32_t>(window));
      },
      30s))
      << program.output();
  session.keepUserBusy(8s);
  ASSERT_TRUE(session.activate("org.example.Sketcher"));
  session.keepUserBusy(4s);
  ASSERT_TRUE(session.resetIdle());
  int64_t lastInputMs = systemNowMs();

  // An idle minute ends the sketcher's stretch where the input stopped.
  ASSERT_TRUE(eventually([&] { return program.segments(readyMs, systemNowMs()).size() == 2; }, 80s, 500ms))
      << program.log();
  EXPECT_GE(systemNowMs() - lastInputMs, 60000);
  // Still idle: the watcher in front plays, so its stretch is recorded all the same.
  ASSERT_TRUE(session.activate("org.example.Watcher"));
  int64_t watchMs = systemNowMs();
  // Idle on purpose: no input may come until the stretch is long enough to be kept.
  EXPECT_TRUE(program.waitForStretchToBeKept("watcher", 45s)) << program.log();
  int64_t stopMs = systemNowMs();
  EXPECT_TRUE(WaylandProgram::endsCleanly(*lumora)) << program.output();

  std::vector<Segment> segments = program.segments(readyMs, stopMs);
  ASSERT_EQ(segments.size(), 3u) << program.log();
  EXPECT_EQ(segments[0].app, "writer");
  EXPECT_EQ(segments[0].title, "Brief an Anna — fertig");
  EXPECT_GE(segments[0].startMs, readyMs - 1000);
  EXPECT_LE(segments[0].startMs, readyMs + kTickSlackMs);
  EXPECT_EQ(segments[0].endMs, segments[1].startMs);
  EXPECT_EQ(segments[1].app, "sketcher");
  EXPECT_EQ(segments[1].title, "Эскиз №2 ✎");
  EXPECT_GE(segments[1].startMs, switchMs);
  EXPECT_LE(segments[1].startMs, switchMs + kTickSlackMs);
  EXPECT_GE(segments[1].endMs, lastInputMs - kTickSlackMs);
  EXPECT_LE(segments[1].endMs, lastInputMs + kTickSlackMs);
  EXPECT_EQ(segments[2].app, "watcher");
  EXPECT_GE(segments[2].startMs, watchMs);
  EXPECT_LE(segments[2].startMs, watchMs + kTickSlackMs);
  EXPECT_GE(segments[2].endMs, stopMs - kTickSlackMs);
  EXPECT_NE(program.log().find("sample: app=writer pid=" + std::to_string(writer->pid) + " "),
            std::string::npos)
      << program.log();
}

TEST(KdeGnomeProgram, UnderKWin) {
  std::string error;
  std::unique_ptr<KWinSession> kwin = KWinSession::start(&error);
  ASSERT_TRUE(kwin) << error;
  recordsTheSession(*kwin, "KWin script");
}

TEST(KdeGnomeProgram, UnderGnomeShellFromTheLoginAfterItsFirstStart) {
  std::string error;
  std::unique_ptr<GnomeShellSession> shell = GnomeShellSession::start(&error);
  ASSERT_TRUE(shell) << error;
  {
    // The first start installs the extension; until the next login the program sees no windows.
    WaylandProgram program(*shell, "e2e0kdgn");
    std::optional<Process> first = program.launch(true);
    ASSERT_TRUE(first);
    std::optional<std::string> desktop = program.waitForLine("desktop: ");
    ASSERT_TRUE(desktop) << program.output();
    EXPECT_NE(desktop->find("recording cannot see windows on this desktop"), std::string::npos) << *desktop;
    EXPECT_NE(desktop->find("window-in-front@lumora.app, which starts with the next login"),
              std::string::npos)
        << *desktop;
    EXPECT_TRUE(WaylandProgram::endsCleanly(*first)) << program.output();
    std::filesystem::remove(program.dataDir() / "lumora.log");
  }
  ASSERT_TRUE(shell->restart(&error)) << error;
  recordsTheSession(*shell, "GNOME Shell extension");
}

}  // namespace
}  // namespace lumora
