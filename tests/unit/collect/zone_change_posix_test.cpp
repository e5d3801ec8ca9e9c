// A change of the computer's time zone while the program runs, made the way the C library sees
// one: the zone setting changes and nothing tells the process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "collect/collector.h"
#include "platform/log.h"
#include "store/day_files.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

TEST(ZoneChange, SegmentsAreFiledByTheNewZoneWithinAMinute) {
  testing::ScopedTimeZone zone("Europe/Berlin");
  testing::TempDir dir;
  testing::FakeClock clock;
  clock.nowMs = 1718049600000;  // 2024-06-10 20:00 UTC: 22:00 in Berlin, already the 11th in Tokyo
  Collector collector;
  auto desktop = std::make_unique<testing::FakeDesktop>(clock);
  testing::FakeDesktop& screen = *desktop;
  collector.desktop = std::move(desktop);
  collector.now = clock.function();
  collector.ownName = "lumora";
  SharedState shared;
  shared.dataDir = dir.path();
  std::filesystem::create_directories(dir.path() / "days");
  setLogPath(dir.path() / "lumora.log");
  {
    MutexLock lock(shared.mutex);
    shared.settings.deviceId = "1a2b3c4d";
    shared.settings.recording = true;
  }
  screen.show("code", "main.cpp");
  auto tick = [&] {
    clock.advance(kTickPeriodMs);
    collectorTick(collector, shared, {});
  };
  tick();
  EXPECT_EQ(dayFileName(clock.nowMs), "2024-06-10");
  setenv("TZ", "Asia/Tokyo", 1);  // no tzset: the process is not told
  for (int i = 0; i < kZoneRereadMs / kTickPeriodMs; ++i) tick();
  EXPECT_EQ(dayFileName(clock.nowMs), "2024-06-11");
  screen.show("notes", "Plan");
  for (int i = 0; i < 20; ++i) tick();
  screen.show("code", "main.cpp");
  tick();
  // Both segments are stored after the change, so both are filed by their start in Tokyo.
  EXPECT_EQ(readDayFile(systemFiles(), dir.path(), "2024-06-11").size(), 2u);
  EXPECT_TRUE(readDayFile(systemFiles(), dir.path(), "2024-06-10").empty());
  setLogPath({});
}

}  // namespace
}  // namespace lumora
