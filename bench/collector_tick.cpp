// The collector ticks every two seconds for the life of the program, so what one tick costs is
// what the program costs while the user works. Measured here:
// - the logic of one processed tick (gate, browser state file, naming rules, segment builder,
//   live goal) over a fake desktop showing realistic browser titles;
// - the naming rules alone over those titles;
// - the X11 observation round trips against a private Xvfb (window in front, its pid, title and
//   executable, idle time), which is what the real desktop adds to a tick;
// - a whole processed tick over the real X11 desktop.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <unistd.h>
// Xlib names its result type by a macro, which would rename every other "Status" after it.
#undef Status

#include <array>
#include <cstdlib>

#include "browser/browser_state.h"
#include "collect/collector.h"
#include "naming/segment_names.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace lumora {
namespace {

constexpr std::array<const char*, 8> kTitles = {
    "Inbox (3) - Gmail - Google Chrome",
    "(2) How to cook rice - YouTube - Google Chrome",
    "Pull request #812 · lumora/desktop · GitHub — Mozilla Firefox",
    "Report and 2 more pages - Microsoft Edge",
    "c++ - Why is std::string_view faster? - Stack Overflow - Google Chrome",
    "Лента (12+) - ВКонтакте - Яндекс Браузер",
    "Quarterly planning – Google Docs - Chromium",
    "Lesson 03.mp4 - VLC media player",
};

// A collector over a fake desktop, with its shared state in a temporary directory.
struct FakeTick {
  testing::TempDir dir;
  testing::FakeClock clock;
  testing::FakeDesktop* desktop = nullptr;
  Collector collector;
  SharedState shared;

  explicit FakeTick(bool withBrowserState) {
    auto fake = std::make_unique<testing::FakeDesktop>(clock);
    desktop = fake.get();
    collector.desktop = std::move(fake);
    collector.now = clock.function();
    collector.ownName = "lumora";
    collector.ownPid = 1;
    shared.dataDir = dir.path();
    std::filesystem::create_directories(dir.path() / "days");
    if (withBrowserState) collector.browserStateDir = dir.path() / "browser";
    MutexLock lock(shared.mutex);
    shared.settings.deviceId = "1a2b3c4d";
    shared.settings.recording = true;
  }
};

void BM_ProcessedTickLogic(benchmark::State& state) {
  bool withBrowserState = state.range(0) != 0;
  FakeTick tick(withBrowserState);
  const std::string title = kTitles[static_cast<std::size_t>(state.range(1))];
  tick.desktop->show("chrome", title);
  if (withBrowserState) {
    // A report stamped ahead of the clock stays fresh for the whole run, so the file is written
    // once and every tick reads and parses it, as it does while the extension reports.
    std::filesystem::create_directories(*tick.collector.browserStateDir);
    BrowserState browser{.atMs = tick.clock.nowMs + 1000000000,
                         .focused = true,
                         .site = "example.com",
                         .title = title,
                         .channel = {}};
    testing::writeFile(browserStateFile(*tick.collector.browserStateDir, "chrome"),
                       browserStateText(browser));
  }
  for (auto _ : state) {
    tick.clock.advance(2000);
    collectorTick(tick.collector, tick.shared, {});
  }
  MutexLock lock(tick.shared.mutex);
  if (!tick.shared.current) state.SkipWithError("nothing was recorded");
}
BENCHMARK(BM_ProcessedTickLogic)
    ->ArgNames({"stateFile", "title"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 5}})
    ->Unit(benchmark::kMicrosecond);

void BM_NamingRules(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* title : kTitles) {
      benchmark::DoNotOptimize(siteFromTitle(title));
      benchmark::DoNotOptimize(browserPage(title));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kTitles.size()));
}
BENCHMARK(BM_NamingRules)->Unit(benchmark::kMicrosecond);

// A private X server with one window in front that names this process, shared by the X11
// benchmarks and stopped when the program ends.
struct XServer {
  std::optional<testing::Xvfb> xvfb;
  std::optional<testing::ScopedEnv> display;
  Display* client = nullptr;

  XServer() {
    xvfb = testing::Xvfb::start();
    if (!xvfb) return;
    display.emplace("DISPLAY", xvfb->display().c_str());
    client = XOpenDisplay(xvfb->display().c_str());
    if (!client) return;
    Window window = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 100, 100, 0, 0, 0);
    std::string title = kTitles[0];
    XChangeProperty(client, window, XInternAtom(client, "_NET_WM_NAME", False),
                    XInternAtom(client, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(client, window, XInternAtom(client, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(client, window);
    unsigned long active = window;
    XChangeProperty(client, DefaultRootWindow(client), XInternAtom(client, "_NET_ACTIVE_WINDOW", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
    XSync(client, False);
  }
  ~XServer() {
    if (client) XCloseDisplay(client);
  }
  static XServer& get() {
    static XServer server;
    return server;
  }
};

void BM_X11Observation(benchmark::State& state) {
  if (!XServer::get().client) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  std::unique_ptr<Desktop> desktop = openDesktop();
  for (auto _ : state) {
    std::optional<WindowId> window = desktop->foregroundWindow();
    if (!window) {
      state.SkipWithError("no window in front");
      return;
    }
    uint32_t pid = desktop->windowProcessId(*window);
    benchmark::DoNotOptimize(desktop->processImageName(pid));
    benchmark::DoNotOptimize(desktop->windowTitle(*window));
    benchmark::DoNotOptimize(desktop->idleMs());
  }
}
BENCHMARK(BM_X11Observation)->Unit(benchmark::kMicrosecond);

// One observation step at a time, to see where the round trips go.
void BM_X11Step(benchmark::State& state) {
  if (!XServer::get().client) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  std::unique_ptr<Desktop> desktop = openDesktop();
  WindowId window = desktop->foregroundWindow().value_or(0);
  uint32_t pid = desktop->windowProcessId(window);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(desktop->foregroundWindow());
        break;
      case 1:
        benchmark::DoNotOptimize(desktop->windowProcessId(window));
        break;
      case 2:
        benchmark::DoNotOptimize(desktop->windowTitle(window));
        break;
      case 3:
        benchmark::DoNotOptimize(desktop->processImageName(pid));
        break;
      case 4:
        benchmark::DoNotOptimize(desktop->idleMs());
        break;
    }
  }
}
BENCHMARK(BM_X11Step)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_WholeTickOverX11(benchmark::State& state) {
  if (!XServer::get().client) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  FakeTick tick(false);
  tick.collector.desktop = openDesktop();
  tick.collector.ownPid = 1;  // the window in front names this process; it must not count as own
  tick.collector.ownName = "lumora";
  for (auto _ : state) {
    tick.clock.advance(2000);
    collectorTick(tick.collector, tick.shared, {});
  }
  MutexLock lock(tick.shared.mutex);
  if (!tick.shared.current) state.SkipWithError("nothing was recorded");
}
BENCHMARK(BM_WholeTickOverX11)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumora
