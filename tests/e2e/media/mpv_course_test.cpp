// The collector beside a real mpv with its media-player bus plugin (mpv-mpris) on a private
// session bus: mpv's window shows only the file's name, and the course comes from the folder of
// the file that mpv tells the bus it plays.
#include <gtest/gtest.h>

#include <chrono>

#include "collect/collector.h"
#include "platform/log.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::environmentWith;
using testing::Process;
using testing::SpawnOptions;

// The bus plugin as Debian installs it; mpv loads it from the system's configuration, which the
// test keeps out (--no-config) so that nothing of this machine's mpv set-up plays a part.
constexpr const char* kMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";

TEST(MpvCourse, CourseComesFromTheFolderOfTheFileMpvPlays) {
  testing::TempDir home;
  std::optional<testing::SessionBus> bus = testing::SessionBus::start(home.path());
  ASSERT_TRUE(bus);
  std::vector<std::string> environment = environmentWith({
      {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
      {"HOME", home.path().string()},
      {"XDG_CONFIG_HOME", (home.path() / "config").string()},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
  });

  // A two-second tone, encoded by mpv itself.
  std::filesystem::path course = home.path() / "Rust Course";
  std::filesystem::create_directories(course);
  std::filesystem::path lesson = course / "03 - Loops.ogg";
  SpawnOptions encode;
  encode.argv = {"mpv", "--no-config", "av://lavfi:sine=frequency=440:duration=2", "--o=" + lesson.string(),
                 "--oac=libvorbis"};
  encode.environment = environment;
  encode.stdoutPath = home.path() / "mpv.out";
  encode.stderrPath = home.path() / "mpv.out";
  std::optional<Process> encoder = Process::spawn(encode);
  ASSERT_TRUE(encoder);
  std::optional<int> encoded = encoder->wait(30s);
  ASSERT_TRUE(encoded && testing::exitCodeOf(*encoded) == 0) << testing::readFile(home.path() / "mpv.out");

  SpawnOptions play = encode;
  play.argv = {"mpv",          "--no-config", "--script=" + std::string(kMprisPlugin),
               "--ao=null",    "--vo=null",   "--loop-file=inf",
               lesson.string()};
  std::optional<Process> mpv = Process::spawn(play);
  ASSERT_TRUE(mpv);
  ASSERT_TRUE(bus->waitForName("org.mpris.MediaPlayer2.mpv")) << testing::readFile(home.path() / "mpv.out");

  testing::ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
  testing::FakeClock clock;
  auto desktop = std::make_unique<testing::FakeDesktop>(clock);
  // mpv's default window title.
  desktop->show("mpv", "03 - Loops.ogg - mpv", static_cast<uint32_t>(mpv->pid()));
  desktop->idle = 120000;  // the user only listens: media keeps the segment alive
  Collector collector;
  collector.desktop = std::move(desktop);
  collector.now = clock.function();
  collector.media.sessions = openMediaSessions();
  collector.ownName = "lumora";
  collector.ownPid = 1;
  SharedState shared;
  shared.dataDir = home.path() / "data";
  std::filesystem::create_directories(shared.dataDir / "days");
  setLogPath(home.path() / "lumora.log");
  {
    MutexLock lock(shared.mutex);
    shared.settings.deviceId = "a0d10e2e";
    shared.settings.recording = true;
  }

  std::optional<Segment> current;
  // mpv says it plays once it has opened the file.
  ASSERT_TRUE(testing::eventually([&] {
    clock.advance(2000);
    collectorTick(collector, shared, {});
    MutexLock lock(shared.mutex);
    current = shared.current;
    return current && current->channel;
  }));
  EXPECT_EQ(current->app, "mpv");
  EXPECT_EQ(current->page, "03 - Loops");
  EXPECT_EQ(current->channel, "Rust Course");
}

}  // namespace
}  // namespace lumora
