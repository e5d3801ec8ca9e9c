#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "collect/media_detection.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
  </interface>
</node>)";

// A media player on the bus, as a browser or a video player publishes itself.
class StandInPlayer {
 public:
  StandInPlayer(const std::string& address, std::string busName, std::string identity,
                std::string desktopEntry)
      : busName_(std::move(busName)), identity_(std::move(identity)), desktopEntry_(std::move(desktopEntry)) {
    std::promise<void> ready;
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    ready.get_future().wait();
  }
  ~StandInPlayer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  void set(std::string status, std::string title) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
    title_ = std::move(title);
  }

 private:
  void run(const std::string& address, std::promise<void>& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {nullptr, &StandInPlayer::getProperty, nullptr, {}};
    for (int i = 0; i < 2; ++i) {
      g_dbus_connection_register_object(connection, "/org/mpris/MediaPlayer2", node->interfaces[i], &vtable,
                                        this, nullptr, nullptr);
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", busName_.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer self) {
    auto* player = static_cast<StandInPlayer*>(self);
    std::lock_guard lock(player->mutex_);
    std::string_view property = name;
    if (property == "Identity") return g_variant_new_string(player->identity_.c_str());
    if (property == "DesktopEntry") return g_variant_new_string(player->desktopEntry_.c_str());
    if (property == "PlaybackStatus") return g_variant_new_string(player->status_.c_str());
    GVariantBuilder metadata;
    g_variant_builder_init(&metadata, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&metadata, "{sv}", "mpris:trackid",
                          g_variant_new_object_path("/org/mpris/MediaPlayer2/Track/1"));
    if (!player->title_.empty()) {
      g_variant_builder_add(&metadata, "{sv}", "xesam:title", g_variant_new_string(player->title_.c_str()));
    }
    return g_variant_builder_end(&metadata);
  }

  std::string busName_, identity_, desktopEntry_;
  std::mutex mutex_;
  std::string status_ = "Stopped", title_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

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
