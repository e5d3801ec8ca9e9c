#include <gtest/gtest.h>

#include "collect/media_detection.h"
#include "support/session_bus.h"
#include "support/stand_in_player.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using testing::StandInPlayer;

class MediaSessionsTest : public ::testing::Test {
 protected:
  MediaSessionsTest() {
    EXPECT_TRUE(bus_) << "no session bus";
    media_.sessions = openMediaSessions();
  }
  testing::TempDir home_;
  std::optional<testing::SessionBus> bus_ = testing::SessionBus::start(home_.path());
  testing::ScopedEnv env_{"DBUS_SESSION_BUS_ADDRESS",
                          bus_ ? bus_->address().c_str() : "unix:path=/nonexistent/lumora-test-bus"};
  MediaState media_;
};

TEST_F(MediaSessionsTest, PlayingSessionOfTheApplicationCountsAndPausedDoesNot) {
  StandInPlayer player(bus_->address(), "org.mpris.MediaPlayer2.chromium.instance4242", "Chromium",
                       "chromium");
  player.set("Playing", "Lecture 4: Graphs");
  EXPECT_TRUE(isPlaying(media_, "chromium", 1000));
  EXPECT_FALSE(isPlaying(media_, "vlc", 1000));
  EXPECT_EQ(sessionMediaTitle(media_, "chromium", 1000), "Lecture 4: Graphs");

  player.set("Paused", "Lecture 4: Graphs");
  EXPECT_FALSE(isPlaying(media_, "chromium", 3000));
  // The title counts whatever the state.
  EXPECT_EQ(sessionMediaTitle(media_, "chromium", 3000), "Lecture 4: Graphs");
}

TEST_F(MediaSessionsTest, PlayerIsKnownByItsDesktopEntryAndName) {
  StandInPlayer byEntry(bus_->address(), "org.mpris.MediaPlayer2.instance77", "Media", "vlc");
  StandInPlayer byName(bus_->address(), "org.mpris.MediaPlayer2.player2", "Celluloid MPV",
                       "io.github.celluloid");
  byEntry.set("Playing", "");
  byName.set("Playing", "Film");
  EXPECT_TRUE(isPlaying(media_, "vlc", 1000));
  EXPECT_EQ(sessionMediaTitle(media_, "vlc", 1000), std::nullopt);  // it publishes no title
  EXPECT_TRUE(isPlaying(media_, "mpv", 1000));
  EXPECT_EQ(sessionMediaTitle(media_, "MPV", 1000), "Film");
}

TEST_F(MediaSessionsTest, TheInstanceSuffixOfABusNameNamesNoProgram) {
  // "st" (a terminal) and "in" would both match inside "instance".
  StandInPlayer firefox(bus_->address(), "org.mpris.MediaPlayer2.firefox.instance_1_88", "Mozilla Firefox",
                        "firefox");
  StandInPlayer chromium(bus_->address(), "org.mpris.MediaPlayer2.chromium.instance4242", "Chromium",
                         "chromium");
  firefox.set("Playing", "Talk");
  chromium.set("Playing", "Lecture");
  for (const char* stem : {"st", "in", "ance", "42", "1_88"})
    EXPECT_FALSE(isPlaying(media_, stem, 1000)) << stem;
  EXPECT_EQ(sessionMediaTitle(media_, "st", 1000), std::nullopt);
  EXPECT_TRUE(isPlaying(media_, "firefox", 1000));
  EXPECT_TRUE(isPlaying(media_, "chromium", 1000));
}

TEST(MediaSessionsWithoutBus, AnswerNothing) {
  testing::TempDir dir;
  std::string address = "unix:path=" + (dir.path() / "no-bus").string();
  testing::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  MediaState media;
  media.sessions = openMediaSessions();
  EXPECT_FALSE(isPlaying(media, "chromium", 1000));
  EXPECT_EQ(sessionMediaTitle(media, "chromium", 1000), std::nullopt);
}

}  // namespace
}  // namespace lumora
