// The page asks for the state view every two seconds all day; this measures building it (and
// serialising it, as the bridge does) over a day file of 2000 segments.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/commands.h"
#include "store/day_files.h"
#include "store/day_window.h"
#include "support/temp_dir.h"
#include "util/local_time.h"

namespace lumora {
namespace {

// A day file of 2000 segments of today and the segment in progress, as a long day leaves them.
struct LongDay {
  testing::TempDir dir;
  SharedState shared;
  // The program's own: the autostart entry and the desktop's names of applications as it asks them.
  AppHooks hooks = defaultAppHooks();
  int64_t now = systemNowMs();

  LongDay() {
    std::filesystem::create_directories(dir.path() / "days");
    shared.dataDir = dir.path();
    MutexLock lock(shared.mutex);
    shared.settings.deviceId = "1a2b3c4d";
    DayWindow window = todayWindow(shared.settings.dayStartHour, now);
    std::vector<Segment> segments;
    int64_t step = std::max<int64_t>((now - window.startMs) / 2000, 2);
    for (int i = 0; i < 2000; ++i) {
      int64_t start = window.startMs + i * step;
      segments.push_back(Segment{"1a2b3c4d-" + std::to_string(start), start, start + step,
                                 "app" + std::to_string(i % 25), "github.com",
                                 "Pull request #" + std::to_string(i) + " · lumora/desktop", std::nullopt,
                                 "Pull request · lumora/desktop - Google Chrome"});
    }
    if (!writeDayFile(systemFiles(), dir.path(), dayFileName(window.startMs), segments)) std::abort();
    shared.current = segments.back();
    shared.current->id = "live";
  }
};

// The page's poll when nothing stored changed since its last one, as it comes every two seconds
// while the window is open: built and serialised.
void BM_MatchedPollLongDay(benchmark::State& state) {
  LongDay day;
  MutexLock lock(day.shared.mutex);
  const std::string tag = buildPollView(day.shared, day.hooks, day.now, "")["storedTag"];
  std::size_t bytes = 0;
  for (auto _ : state) {
    Json view = buildPollView(day.shared, day.hooks, day.now, tag);
    if (!view["storedSame"].get<bool>()) std::abort();
    std::string text = dumpCompact(view);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["view_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MatchedPollLongDay)->Unit(benchmark::kMicrosecond);

// Arguments: 1 serialises the view as the bridge does, 0 only builds it.
void BM_BuildViewLongDay(benchmark::State& state) {
  LongDay day;
  MutexLock lock(day.shared.mutex);
  std::size_t bytes = 0;
  bool serialise = state.range(0) == 1;
  for (auto _ : state) {
    Json view = buildView(day.shared, day.hooks, day.now);
    if (serialise) {
      std::string text = dumpCompact(view);
      bytes = text.size();
      benchmark::DoNotOptimize(text);
    }
    benchmark::DoNotOptimize(view);
  }
  state.counters["view_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildViewLongDay)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora
