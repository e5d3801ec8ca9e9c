#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "collect/media_detection.h"
#include "platform/processes.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A sound server of the test's own, with a folder beside it for the sounds the test plays.
struct Sound {
  Sound() { EXPECT_TRUE(server) << error; }
  std::string address() const { return server ? server->address() : "unix:/nonexistent/lumora-test-sound"; }
  // A player of the raw 8 kHz mono samples in `file` on the server's sink, ended with the test.
  std::optional<testing::Process> play(const std::filesystem::path& file) const {
    testing::SpawnOptions options;
    options.argv = {"pacat",
                    "--playback",
                    "--raw",
                    "--format=s16le",
                    "--rate=8000",
                    "--channels=1",
                    std::string("--device=") + testing::SoundServer::kSink,
                    file.string()};
    options.environment = testing::environmentWith({{"PULSE_SERVER", address()}});
    options.stdoutPath = "/dev/null";
    options.stderrPath = "/dev/null";
    std::optional<testing::Process> player = testing::Process::spawn(options, &playerError);
    EXPECT_TRUE(player) << playerError;
    return player;
  }

  testing::TempDir folder;
  std::string error;
  mutable std::string playerError;
  std::optional<testing::SoundServer> server = testing::SoundServer::start(folder.path() / "server", &error);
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
  Sound server;
  testing::ScopedEnv pulse("PULSE_SERVER", server.address().c_str());
  MediaState media;
  media.audio = openAudioMeters();
  media.processName = processImageName;
  ASSERT_TRUE(media.audio);
  int64_t now = 1000;
  EXPECT_FALSE(isPlaying(media, "pacat", now));

  std::filesystem::path tone = server.folder.path() / "tone.raw";
  writeTone(tone, 30);
  std::optional<testing::Process> player = server.play(tone);
  EXPECT_TRUE(eventually([&] { return isPlaying(media, "pacat", now += 20000); }));  // beyond any hold
  EXPECT_FALSE(isPlaying(media, "chromium", now));
}

TEST(AudioMeters, AStreamThatFallsSilentIsNotAudible) {
  Sound server;
  testing::ScopedEnv pulse("PULSE_SERVER", server.address().c_str());
  auto meters = openAudioMeters();
  ASSERT_TRUE(meters);
  // A second of the tone, then silence: the tone's peaks show that the stream's peaks arrive,
  // and once they are of the silence the stream reads as silent.
  std::filesystem::path sound = server.folder.path() / "falls-silent.raw";
  writeTone(sound, 1);
  std::ofstream(sound, std::ios::binary | std::ios::app) << std::string(8000 * 2 * 30, '\0');
  std::optional<testing::Process> player = server.play(sound);
  ASSERT_TRUE(player);
  auto peakOfPlayer = [&]() -> std::optional<double> {
    for (const AudioStream& stream : meters->streams()) {
      if (stream.pid == static_cast<uint32_t>(player->pid())) return stream.peak;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return peakOfPlayer() > kAudibleThreshold; }, 15s, 20ms));
  EXPECT_EQ(processImageName(static_cast<uint32_t>(player->pid())), "pacat");
  EXPECT_TRUE(eventually([&] {
    std::optional<double> peak = peakOfPlayer();
    return peak && *peak <= kAudibleThreshold;
  })) << "the stream stays audible after its sound ended";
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
