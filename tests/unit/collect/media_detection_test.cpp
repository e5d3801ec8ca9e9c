#include "collect/media_detection.h"

#include <gtest/gtest.h>

#include <map>

namespace lumora {
namespace {

// Sessions and meters that the test sets tick by tick; both stay owned by the MediaState.
struct FakeSessions : MediaSessionSource {
  std::vector<MediaSession> now;
  int reads = 0;
  std::vector<MediaSession> sessions() override {
    ++reads;
    return now;
  }
};
struct FakeMeters : AudioMeterSource {
  std::vector<AudioStream> now;
  std::vector<AudioStream> streams() override { return now; }
};

class MediaDetectionTest : public ::testing::Test {
 protected:
  MediaDetectionTest() {
    auto sessions = std::make_unique<FakeSessions>();
    auto meters = std::make_unique<FakeMeters>();
    sessions_ = sessions.get();
    meters_ = meters.get();
    media_.sessions = std::move(sessions);
    media_.audio = std::move(meters);
    media_.processName = [this](uint32_t pid) -> std::optional<std::string> {
      auto it = names_.find(pid);
      if (it == names_.end()) return std::nullopt;
      return it->second;
    };
    media_.playerHistory = [this] {
      ++historyReads_;
      return history_;
    };
  }

  MediaState media_;
  FakeSessions* sessions_;
  FakeMeters* meters_;
  std::map<uint32_t, std::string> names_{{100, "chromium"}, {200, "vlc"}};
  std::vector<PlayerHistoryEntry> history_;
  int historyReads_ = 0;
};

TEST(ExecutableStem, DropsTheExeSuffixAndLowers) {
  const std::pair<const char*, const char*> cases[] = {
      {"Microsoft.Media.Player.exe", "microsoft.media.player"},
      {"VLC.EXE", "vlc"},
      {"chromium", "chromium"},
  };
  for (auto [name, stem] : cases) EXPECT_EQ(executableStem(name), stem) << name;
}

TEST_F(MediaDetectionTest, PlayingSessionOfTheApplicationCounts) {
  struct Case {
    const char* identity;
    bool playing;
    const char* app;
    bool expected;
  };
  const Case cases[] = {
      {"chromium.instance42\nchromium\nChromium", true, "chromium", true},
      {"org.Chromium.Instance", true, "Chromium", true},
      {"Google Chrome", true, "chrome.exe", true},
      {"chromium.instance42\nchromium\nChromium", false, "chromium", false},
      {"vlc\nvlc\nVLC media player", true, "chromium", false},
      {"anything", true, ".exe", false},  // an empty stem matches nothing
  };
  int64_t tick = 1000;
  for (const Case& c : cases) {
    sessions_->now = {{c.identity, c.playing, std::nullopt}};
    EXPECT_EQ(isPlaying(media_, c.app, tick += 2000), c.expected) << c.identity << " " << c.app;
  }
  EXPECT_FALSE(media_.lastAudible);  // sessions do not start the hold
}

TEST_F(MediaDetectionTest, SoundIsHeldFor15Seconds) {
  meters_->now = {{200, 0.5}, {100, 0.3}};
  EXPECT_TRUE(isPlaying(media_, "Chromium", 50000));
  meters_->now = {{200, 0.5}};  // only the other application still sounds
  EXPECT_TRUE(isPlaying(media_, "chromium", 65000));
  EXPECT_FALSE(isPlaying(media_, "chromium", 65001));
  // Sound from one application never counts for another, held or not.
  EXPECT_TRUE(isPlaying(media_, "vlc", 65001));
  meters_->now.clear();
  EXPECT_FALSE(isPlaying(media_, "chromium", 65002));
}

TEST_F(MediaDetectionTest, OnlySoundAboveTheThresholdCounts) {
  const std::pair<double, bool> cases[] = {{0.001, false}, {0.0, false}, {0.00100001, true}, {1.0, true}};
  for (auto [peak, expected] : cases) {
    media_.lastAudible.reset();
    meters_->now = {{100, peak}};
    EXPECT_EQ(isPlaying(media_, "chromium", 1000), expected) << peak;
  }
  // A stream whose process cannot be named is skipped.
  media_.lastAudible.reset();
  meters_->now = {{999, 0.9}, {100, 0.0005}};
  EXPECT_FALSE(isPlaying(media_, "chromium", 1000));
}

TEST_F(MediaDetectionTest, AbsentSourcesAnswerNothing) {
  MediaState bare;
  EXPECT_FALSE(isPlaying(bare, "vlc", 1000));
  EXPECT_EQ(sessionMediaTitle(bare, "vlc", 1000), std::nullopt);
  EXPECT_EQ(playerHistoryFile(bare, "mpc-hc64.exe", 1000), std::nullopt);
}

TEST_F(MediaDetectionTest, PublishedTitleOfAMatchingSessionWhateverItsState) {
  struct Case {
    std::vector<MediaSession> sessions;
    const char* app;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"vlc", false, "  Lecture 3 \n"}}, "vlc", "Lecture 3"},
      {{{"vlc", true, "   "}, {"VLC media player", false, "Second"}}, "vlc", "Second"},
      {{{"vlc", true, std::nullopt}}, "vlc", std::nullopt},
      {{{"mpv", true, "Other"}}, "vlc", std::nullopt},
      {{{"Microsoft.ZuneVideo_8wekyb3d8bbwe!Microsoft.ZuneVideo", true, "Film"}}, "Video.UI.exe", "Film"},
      {{{"Microsoft.ZuneMusic_8wekyb3d8bbwe!App", true, "Song"}}, "Microsoft.Media.Player.exe", "Song"},
      {{{"x.MediaPlayer", true, "Clip"}}, "Microsoft.Media.Player.exe", "Clip"},
      {{{"Microsoft.ZuneMusic", true, "Song"}}, "vlc.exe", std::nullopt},
  };
  int64_t tick = 1000;
  for (const Case& c : cases) {
    sessions_->now = c.sessions;
    EXPECT_EQ(sessionMediaTitle(media_, c.app, tick += 2000), c.expected) << c.app;
  }
}

// Asking the players is a round trip to each; a tick's questions share one reading of them.
TEST_F(MediaDetectionTest, TheSessionsAreReadOncePerTick) {
  sessions_->now = {{"vlc", true, "Lecture 3"}};
  EXPECT_TRUE(isPlaying(media_, "vlc", 1000));
  EXPECT_EQ(sessionMediaTitle(media_, "vlc", 1000), "Lecture 3");
  EXPECT_EQ(sessions_->reads, 1);
  sessions_->now = {{"vlc", false, "Lecture 4"}};
  EXPECT_FALSE(isPlaying(media_, "vlc", 3000));
  EXPECT_EQ(sessionMediaTitle(media_, "vlc", 3000), "Lecture 4");
  EXPECT_EQ(sessions_->reads, 2);
}

TEST_F(MediaDetectionTest, PlayerHistoryGivesTheLatestFileAtMostEveryTenSeconds) {
  history_ = {{"2024-01-02 10:00", "C:\\b.mkv"},
              {"2024-01-03 09:00", "C:\\c.mkv"},
              {"2024-01-03 09:00", "C:\\same time, later in the list.mkv"},
              {"2024-01-01", "C:\\a.mkv"}};
  EXPECT_EQ(playerHistoryFile(media_, "MPC-HC64.EXE", 1000), "C:\\c.mkv");
  history_ = {{"2025", "C:\\new.mkv"}};
  EXPECT_EQ(playerHistoryFile(media_, "mpc-hc.exe", 10999), "C:\\c.mkv");
  EXPECT_EQ(historyReads_, 1);
  EXPECT_EQ(playerHistoryFile(media_, "mpc-hc.exe", 11000), "C:\\new.mkv");
  EXPECT_EQ(historyReads_, 2);
  // Without a title the player's history stands in for it.
  EXPECT_EQ(sessionMediaTitle(media_, "mpc-hc64.exe", 12000), "C:\\new.mkv");
}

TEST_F(MediaDetectionTest, EmptyHistoryIsCachedToo) {
  EXPECT_EQ(playerHistoryFile(media_, "mpc-hc64", 1000), std::nullopt);
  history_ = {{"1", "C:\\a.mkv"}};
  EXPECT_EQ(playerHistoryFile(media_, "mpc-hc64", 5000), std::nullopt);
  EXPECT_EQ(historyReads_, 1);
}

TEST_F(MediaDetectionTest, OtherPlayersNeverReadTheHistory) {
  history_ = {{"1", "C:\\a.mkv"}};
  for (const char* app : {"vlc.exe", "mpc-be64.exe", "xmpc-hc64.exe", "mpc-h"}) {
    EXPECT_EQ(playerHistoryFile(media_, app, 1000), std::nullopt) << app;
  }
  EXPECT_EQ(historyReads_, 0);
}

}  // namespace
}  // namespace lumora
