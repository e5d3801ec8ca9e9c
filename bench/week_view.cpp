// While the week is open the page asks for it once a minute, and for today's state view every
// two seconds in between; this measures one such minute's week, after the state view, over a
// week of day files of 300 or 2000 segments each.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/commands.h"
#include "app/history.h"
#include "store/day_files.h"
#include "store/day_window.h"
#include "support/temp_dir.h"
#include "util/local_time.h"

namespace lumora {
namespace {

constexpr int64_t kDayMs = 24 * 3600 * 1000;

void BM_WeekAfterStateView(benchmark::State& state) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "days");
  SharedState shared;
  shared.dataDir = dir.path();
  AppHooks hooks;
  const int64_t now = systemNowMs();
  hooks.now = [now] { return now; };
  const int perDay = static_cast<int>(state.range(0));
  {
    MutexLock lock(shared.mutex);
    shared.settings.deviceId = "1a2b3c4d";
    const DayWindow today = todayWindow(shared.settings.dayStartHour, now);
    // Today and the seven days before it, the first of which the week's first window reaches into.
    for (int back = 7; back >= 0; --back) {
      const int64_t dayStart = today.startMs - back * kDayMs;
      const int64_t span = back == 0 ? now - dayStart : kDayMs - 3600 * 1000;
      const int64_t step = std::max<int64_t>(span / perDay, 2);
      std::vector<Segment> segments;
      for (int i = 0; i < perDay; ++i) {
        const int64_t start = dayStart + i * step;
        segments.push_back(Segment{"1a2b3c4d-" + std::to_string(start), start, start + step, "chrome",
                                   "github.com", "Pull request #" + std::to_string(i) + " · lumora/desktop",
                                   std::nullopt, "Pull request · lumora/desktop - Google Chrome"});
      }
      if (!writeDayFile(systemFiles(), dir.path(), dayFileName(dayStart), segments)) std::abort();
    }
  }
  const Json args = {{"date", dayFileName(now)}};
  for (auto _ : state) {
    {
      MutexLock lock(shared.mutex);
      benchmark::DoNotOptimize(buildView(shared, hooks, now));
    }
    Result<Json> week = getWeekCommand(shared, hooks, args);
    if (!week) std::abort();
    benchmark::DoNotOptimize(week);
  }
}
BENCHMARK(BM_WeekAfterStateView)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora
