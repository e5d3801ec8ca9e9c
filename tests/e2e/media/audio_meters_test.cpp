#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "collect/media_detection.h"
#include "platform/processes.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

// Starts a program in the background; its pid is ended with the object.
class Child {
 public:
  Child(std::vector<std::string> args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gchar** envp = g_get_environ();
    for (const std::string& entry : env) {
      std::string name = entry.substr(0, entry.find('='));
      envp = g_environ_setenv(envp, name.c_str(), entry.substr(name.size() + 1).c_str(), TRUE);
    }
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), envp,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << args[0] << ": " << error->message;
      g_error_free(error);
    }
    g_strfreev(envp);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  GPid pid_ = 0;
};

// Waits for a condition that depends on another process, for at most `limit`.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 15s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// A sound server of the test's own with one null sink, in its own runtime folder.
class PrivateSoundServer {
 public:
  PrivateSoundServer() {
    std::ofstream(dir_.path() / "default.pa")
        << "load-module module-null-sink sink_name=lumora_test\n"
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_.string() << "\n";
    std::string root = dir_.path().string();
    server_.emplace(std::vector<std::string>{"pulseaudio", "-n", "-F", root + "/default.pa", "--daemonize=no",
                                             "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes"},
                    std::vector<std::string>{"HOME=" + root, "XDG_RUNTIME_DIR=" + root,
                                             "PULSE_RUNTIME_PATH=" + root + "/runtime",
                                             "PULSE_STATE_PATH=" + root + "/state",
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root + "/no-bus"});
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socket_); }))
        << "the sound server did not start";
  }
  std::string address() const { return "unix:" + socket_.string(); }
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  std::filesystem::path socket_ = dir_.path() / "native";
  std::optional<Child> server_;
};

// One second of a 440 Hz tone at half volume, as 16-bit mono samples.
void writeTone(const std::filesystem::path& file, int seconds) {
  std::ofstream out(file, std::ios::binary);
  constexpr int kRate = 8000;
  for (int i = 0; i < kRate * seconds; ++i) {
    auto sample = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 440 * i / kRate));
    out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
  }
}

TEST(AudioMeters, PlayerOfAToneIsAudibleAndOthersAreNot) {
  PrivateSoundServer server;
  testing::ScopedEnv pulse("PULSE_SERVER", server.address().c_str());
  MediaState media;
  media.audio = openAudioMeters();
  media.processName = processImageName;
  ASSERT_TRUE(media.audio);
  int64_t now = 1000;
  EXPECT_FALSE(isPlaying(media, "pacat", now));

  std::filesystem::path tone = server.folder() / "tone.raw";
  writeTone(tone, 30);
  Child player({"pacat", "--playback", "--raw", "--format=s16le", "--rate=8000", "--channels=1",
                "--device=lumora_test", tone.string()},
               {"PULSE_SERVER=" + server.address()});
  EXPECT_TRUE(eventually([&] { return isPlaying(media, "pacat", now += 20000); }));  // beyond any hold
  EXPECT_FALSE(isPlaying(media, "chromium", now));
}

TEST(AudioMeters, SilentStreamIsNotAudible) {
  PrivateSoundServer server;
  testing::ScopedEnv pulse("PULSE_SERVER", server.address().c_str());
  auto meters = openAudioMeters();
  ASSERT_TRUE(meters);
  std::filesystem::path silence = server.folder() / "silence.raw";
  std::ofstream(silence, std::ios::binary) << std::string(8000 * 2 * 30, '\0');
  Child player({"pacat", "--playback", "--raw", "--format=s16le", "--rate=8000", "--channels=1",
                "--device=lumora_test", silence.string()},
               {"PULSE_SERVER=" + server.address()});
  // The stream is seen, with its process, yet it stays at zero.
  std::vector<AudioStream> streams;
  ASSERT_TRUE(eventually([&] {
    streams = meters->streams();
    return !streams.empty();
  }));
  EXPECT_EQ(processImageName(streams[0].pid), "pacat");
  std::this_thread::sleep_for(1s);  // let peaks of the silent stream arrive
  for (const AudioStream& stream : meters->streams()) EXPECT_LE(stream.peak, kAudibleThreshold);
}

TEST(AudioMeters, NoSoundServerMeansNoStreams) {
  testing::TempDir dir;
  std::string address = "unix:" + (dir.path() / "none").string();
  testing::ScopedEnv pulse("PULSE_SERVER", address.c_str());
  auto meters = openAudioMeters();
  ASSERT_TRUE(meters);
  EXPECT_TRUE(meters->streams().empty());
}

}  // namespace
}  // namespace lumora
