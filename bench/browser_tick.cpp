// Without the browser extension, a tick with a browser in front asks the accessibility bus whether
// the window is a private one and what its address bar shows. Measured here over a minute of
// browsing a real Chromium (under Xvfb, with a private session bus and accessibility bus): thirty
// processed ticks two seconds apart over the real X11 desktop, ten on a YouTube video, fifteen on
// a page whose title changes every seven seconds (a mail box counting new mail), five on the video
// again. Each tick's time is the whole processed tick; "atspi_us" is the part of it spent in the
// accessibility calls, "first_us" the first tick, which finds the frame and the address bar, and
// "max_us" the slowest. Most of a tick that asks the bus is spent waiting for the browser's reply;
// "cpu_us" is the processor time the whole process spent per tick (all its threads included),
// "atspi_cpu_us" the part of it spent in the accessibility calls and "desktop_cpu_us" the part
// spent asking the X server.
//
// A second measure is a tick in front of a browser that has stopped answering.
//
// Run: build/bench/bench_browser_tick (about 100 s).
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <type_traits>

#include "collect/collector.h"
#include "platform/desktop.h"
#include "platform/linux/accessibility_atspi.h"
#include "process_time.h"
#include "support/accessibility_session.h"
#include "support/temp_dir.h"
#include "support/x_test_windows.h"
#include "util/local_time.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::processCpuTime;

// The real desktop, with the time spent looking into windows, and asking the X server, added up.
class TimedDesktop final : public Desktop {
 public:
  explicit TimedDesktop(std::unique_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}

  std::optional<WindowId> foregroundWindow() override {
    return desktopTimed([&] { return desktop_->foregroundWindow(); });
  }
  uint32_t windowProcessId(WindowId window) override {
    return desktopTimed([&] { return desktop_->windowProcessId(window); });
  }
  std::string windowTitle(WindowId window) override {
    return desktopTimed([&] { return desktop_->windowTitle(window); });
  }
  std::optional<std::string> processImageName(uint32_t pid) override {
    return desktopTimed([&] { return desktop_->processImageName(pid); });
  }
  uint32_t idleMs() override {
    return desktopTimed([&] { return desktop_->idleMs(); });
  }
  uint32_t tickMs() override { return desktop_->tickMs(); }
  std::vector<std::string> childNames(WindowId window) override {
    return timed([&] { return desktop_->childNames(window); });
  }
  AddressBarSearch findAddressBar(WindowId window) override {
    return timed([&] { return desktop_->findAddressBar(window); });
  }
  std::optional<std::string> addressBarText(AddressBarId bar) override {
    return timed([&] { return desktop_->addressBarText(bar); });
  }
  void releaseAddressBar(AddressBarId bar) override {
    timed([&] {
      desktop_->releaseAddressBar(bar);
      return 0;
    });
  }

  Clock::duration spent{};       // in the accessibility calls
  Clock::duration cpuSpent{};    // processor time in them
  Clock::duration desktopCpu{};  // processor time in the X server's questions

 private:
  template <typename F>
  std::invoke_result_t<F> desktopTimed(F f) {
    auto cpuBegan = processCpuTime();
    auto result = f();
    desktopCpu += processCpuTime() - cpuBegan;
    return result;
  }

  template <typename F>
  std::invoke_result_t<F> timed(F f) {
    auto began = Clock::now();
    auto cpuBegan = processCpuTime();
    auto result = f();
    cpuSpent += processCpuTime() - cpuBegan;
    spent += Clock::now() - began;
    return result;
  }

  std::unique_ptr<Desktop> desktop_;
};

// Chromium with its two windows, shared by the runs of the benchmark.
struct BrowsingScene {
  testing::TempDir dir;
  std::unique_ptr<testing::AccessibilitySession> session;
  std::optional<testing::XTestWindows> windows;
  std::optional<testing::ScopedEnv> display;
  std::optional<testing::ScopedEnv> bus;
  WindowId video = 0;
  WindowId mail = 0;
  std::string error;

  BrowsingScene() {
    session = testing::AccessibilitySession::start(dir.path(), &error);
    if (!session) return;
    session->setAccessibilityEnabled(true);
    if (!session->startChromium("https://www.youtube.com/watch?v=Ab3_dE5-gH7", &error)) return;
    std::optional<uint64_t> videoWindow = session->waitForWindow("www.youtube.com - Chromium", 60s);
    if (!session->openInChromium({"--new-window",
                                  "data:text/html,<title>Inbox</title><script>let n=0;setInterval(()=>{"
                                  "document.title='('+(++n)+')%20Inbox'},7000)</script>"})) {
      error = "the second window could not be opened";
      return;
    }
    std::optional<uint64_t> mailWindow = session->waitForWindow("Inbox - Chromium", 30s);
    if (!videoWindow || !mailWindow || !session->waitForChromiumFrame("www.youtube.com", 30s)) {
      error = "Chromium showed no windows on the accessibility bus";
      return;
    }
    video = *videoWindow;
    mail = *mailWindow;
    windows = testing::XTestWindows::open(session->display());
    display.emplace("DISPLAY", session->display().c_str());
    bus.emplace("DBUS_SESSION_BUS_ADDRESS", session->busAddress().c_str());
  }

  static BrowsingScene& get() {
    static BrowsingScene scene;
    return scene;
  }
};

// What one round trip to the accessibility bus itself costs on this machine at this time (the
// median of a few calls, some time apart), against which the figures above can be read.
double busRoundTripUs(BrowsingScene& scene) {
  std::optional<std::string> address = scene.session->accessibilityBusAddress();
  if (!address) return 0;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return 0;
  std::vector<double> times;
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(200ms);
    auto began = Clock::now();
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    if (reply) g_variant_unref(reply);
  }
  g_object_unref(bus);
  std::ranges::sort(times);
  return times[times.size() / 2];
}

// The scene, or nothing when it could not be made (the benchmark is then skipped with the reason).
BrowsingScene* readyScene(benchmark::State& state) {
  BrowsingScene& scene = BrowsingScene::get();
  if (scene.windows) return &scene;
  state.SkipWithError(scene.error.empty() ? "no browsing scene" : scene.error.c_str());
  return nullptr;
}

// A collector over `desktop` that records into `dataDir`, as the program's does.
void prepareRecording(Collector& collector, std::unique_ptr<Desktop> desktop, SharedState& shared,
                      const std::filesystem::path& dataDir) {
  collector.desktop = std::move(desktop);
  collector.now = [] { return systemNowMs(); };
  collector.channelFor = [](std::string_view, int64_t) { return std::optional<std::string>("Tea Masters"); };
  collector.ownName = "lumora";
  collector.ownPid = 1;
  shared.dataDir = dataDir;
  std::filesystem::create_directories(dataDir / "days");
  MutexLock lock(shared.mutex);
  shared.settings.deviceId = "be7c4a11";
  shared.settings.recording = true;
}

void BM_BrowsingMinute(benchmark::State& state) {
  BrowsingScene* ready = readyScene(state);
  if (!ready) return;
  BrowsingScene& scene = *ready;
  testing::TempDir dataDir;
  auto desktop = std::make_unique<TimedDesktop>(openDesktop());
  TimedDesktop& timed = *desktop;
  Collector collector;
  SharedState shared;
  prepareRecording(collector, std::move(desktop), shared, dataDir.path());

  // The first look at each window finds its frame and address bar (and, for the very first, the
  // bus); that happens once per window, and is reported apart from the minute that follows.
  Clock::time_point next = Clock::now();
  auto warmUp = [&](WindowId window) {
    scene.windows->setActiveWindow(window);
    scene.windows->resetIdle();
    auto began = Clock::now();
    collectorTick(collector, shared, {});
    auto took = Clock::now() - began;
    next += 2s;
    std::this_thread::sleep_until(next);
    return std::chrono::duration<double, std::micro>(took).count();
  };
  state.counters["first_us"] = warmUp(scene.video);
  state.counters["first_other_window_us"] = warmUp(scene.mail);
  timed.spent = {};
  timed.cpuSpent = {};
  timed.desktopCpu = {};

  int tick = 0;
  Clock::duration slowest{};
  Clock::duration cpu{};
  WindowId active = scene.mail;  // where the warm-up left it
  for (auto _ : state) {
    // A window manager announces the active window when it changes, not on every tick.
    WindowId wanted = tick < 10 || tick >= 25 ? scene.video : scene.mail;
    if (wanted != active) scene.windows->setActiveWindow(active = wanted);
    scene.windows->resetIdle();
    auto began = Clock::now();
    auto cpuBegan = processCpuTime();
    collectorTick(collector, shared, {});
    cpu += processCpuTime() - cpuBegan;
    auto took = Clock::now() - began;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    slowest = std::max(slowest, took);
    ++tick;
    next += 2s;
    std::this_thread::sleep_until(next);
  }
  auto perTickUs = [&](Clock::duration total) {
    return std::chrono::duration<double, std::micro>(total).count() / std::max(tick, 1);
  };
  state.counters["atspi_us"] = perTickUs(timed.spent);
  state.counters["cpu_us"] = perTickUs(cpu);
  state.counters["desktop_cpu_us"] = perTickUs(timed.desktopCpu);
  state.counters["atspi_cpu_us"] = perTickUs(timed.cpuSpent);
  state.counters["max_us"] = std::chrono::duration<double, std::micro>(slowest).count();
  state.counters["bus_round_trip_us"] = busRoundTripUs(scene);
  MutexLock lock(shared.mutex);
  if (!shared.current || shared.current->site != "youtube.com")
    state.SkipWithError("the video was not recorded");
}
BENCHMARK(BM_BrowsingMinute)->Iterations(30)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A tick in front of a browser that has stopped answering (SIGSTOP, as a browser hung in a long
// script is): the window's title has just changed, so its names and its address bar are asked for
// again, and the accessibility calls give up at their limit once in the tick rather than on each
// call. "limit_us" is that limit (kAccessibilityCallLimitMs), against which the tick's time reads.
void BM_StoppedBrowserTick(benchmark::State& state) {
  BrowsingScene* ready = readyScene(state);
  if (!ready) return;
  BrowsingScene& scene = *ready;
  testing::TempDir dataDir;
  Collector collector;
  SharedState shared;
  prepareRecording(collector, openDesktop(), shared, dataDir.path());
  Desktop& desktop = *collector.desktop;
  scene.windows->setActiveWindow(scene.mail);
  for (auto _ : state) {
    scene.windows->resetIdle();
    collectorTick(collector, shared, {});
    // The mail box's title changes every seven seconds.
    const std::string title = desktop.windowTitle(scene.mail);
    for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
      desktop.foregroundWindow();  // takes in the X server's notifications
      if (desktop.windowTitle(scene.mail) != title) break;
    }
    const pid_t chromium = scene.session->chromiumPid();
    ::kill(chromium, SIGSTOP);
    auto began = Clock::now();
    collectorTick(collector, shared, {});
    auto took = Clock::now() - began;
    ::kill(chromium, SIGCONT);
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  state.counters["limit_us"] = kAccessibilityCallLimitMs * 1000.0;
}
BENCHMARK(BM_StoppedBrowserTick)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumora
