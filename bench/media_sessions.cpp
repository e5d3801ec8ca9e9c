// Every tick asks the desktop's media players whether the application in front is playing, and a
// player in front also what it plays. Measured here against a private session bus with two
// stand-in MPRIS players, one of them playing: twenty ticks' questions two seconds apart, as the
// collector asks them with a player in front. "cpu_us" is the processor time this process spent
// per tick (all its threads included; the players run in processes of their own); the first tick, which also
// asks the players for their names, is reported apart as "first_us".
//
// Run: build/bench/bench_media_sessions (about 45 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "collect/media_detection.h"
#include "process_time.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::processCpuTime;

void BM_PlayerInFrontForAMinute(benchmark::State& state) {
  testing::TempDir home;
  std::string error;
  std::optional<testing::SessionBus> bus = testing::SessionBus::start(home.path(), &error);
  if (!bus) {
    state.SkipWithError(error.c_str());
    return;
  }
  testing::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
  // The players answer from processes of their own, so that their work is not counted here.
  std::optional<testing::Process> vlc =
      testing::Process::spawn({.argv = {MPRIS_PLAYER, bus->address(), "org.mpris.MediaPlayer2.vlc",
                                        "VLC media player", "vlc", "Playing", "03 - Loops"}});
  std::optional<testing::Process> chromium = testing::Process::spawn(
      {.argv = {MPRIS_PLAYER, bus->address(), "org.mpris.MediaPlayer2.chromium.instance4242", "Chromium",
                "chromium", "Paused", "Lecture 4: Graphs"}});
  if (!vlc || !chromium || !bus->waitForName("org.mpris.MediaPlayer2.vlc") ||
      !bus->waitForName("org.mpris.MediaPlayer2.chromium.instance4242")) {
    state.SkipWithError("the players did not come");
    return;
  }
  MediaState media;
  media.sessions = openMediaSessions();

  bool playing = true;
  auto tick = [&] {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    playing = playing && isPlaying(media, "vlc", now) && sessionMediaTitle(media, "vlc", now) == "03 - Loops";
  };
  auto began = Clock::now();
  tick();
  state.counters["first_us"] = std::chrono::duration<double, std::micro>(Clock::now() - began).count();

  Clock::time_point next = Clock::now();
  Clock::duration cpu{};
  int ticks = 0;
  for (auto _ : state) {
    next += 2s;
    std::this_thread::sleep_until(next);
    auto tickBegan = Clock::now();
    auto cpuBegan = processCpuTime();
    tick();
    cpu += processCpuTime() - cpuBegan;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - tickBegan).count());
    ++ticks;
  }
  state.counters["cpu_us"] = std::chrono::duration<double, std::micro>(cpu).count() / std::max(ticks, 1);
  if (!playing) state.SkipWithError("the playing player was not seen");
}
BENCHMARK(BM_PlayerInFrontForAMinute)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumora
