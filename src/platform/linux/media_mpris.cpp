#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <string_view>

#include "platform/linux/private_bus.h"
#include "platform/media.h"

// The media sessions of a Linux desktop are the MPRIS players on the session bus.

namespace lumora {
namespace {

constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
// The collector asks while it holds the application's lock, so a player that hangs must not
// hold it for long; a healthy one answers within a few milliseconds.
constexpr int kCallTimeoutMs = 200;

// A text member of an a{sv} dictionary; empty when absent or not a string.
std::string dictString(GVariant* dict, const char* key) {
  VariantPtr value(g_variant_lookup_value(dict, key, G_VARIANT_TYPE_STRING));
  if (!value) return {};
  return g_variant_get_string(value.get(), nullptr);
}

// The player's part of its bus name: "org.mpris.MediaPlayer2.vlc" gives "vlc". A player that runs
// more than once adds an instance suffix ("chromium.instance1234", "firefox.instance_1_88"); the
// suffix names no program, and short executable stems ("st", "in") would match inside it.
std::string playerNameOf(std::string_view busName) {
  std::string_view rest = busName.substr(kPlayerPrefix.size());
  std::string name;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = std::min(rest.find('.', start), rest.size());
    std::string_view element = rest.substr(start, end - start);
    if (element.starts_with("instance")) break;
    if (!name.empty()) name += '.';
    name += element;
    start = end + 1;
  }
  return name;
}

class MprisSessions final : public MediaSessionSource {
 public:
  ~MprisSessions() override {
    if (connection_) g_object_unref(connection_);
  }

  std::vector<MediaSession> sessions() override {
    std::vector<MediaSession> result;
    if (!connected()) return result;
    std::vector<std::string> players = playerNames();
    // Players that left the bus are forgotten.
    std::erase_if(identities_, [&](const auto& known) {
      return std::find(players.begin(), players.end(), known.first) == players.end();
    });
    for (const std::string& name : players) {
      VariantPtr props = getAll(name, "org.mpris.MediaPlayer2.Player");
      if (!props) continue;
      MediaSession session;
      session.playing = dictString(props.get(), "PlaybackStatus") == "Playing";
      if (VariantPtr metadata{g_variant_lookup_value(props.get(), "Metadata", G_VARIANT_TYPE_VARDICT)}) {
        std::string title = dictString(metadata.get(), "xesam:title");
        if (!title.empty()) session.title = std::move(title);
      }
      session.identity = identityOf(name);
      result.push_back(std::move(session));
    }
    return result;
  }

 private:
  bool connected() {
    if (connection_ && !g_dbus_connection_is_closed(connection_)) return true;
    if (connection_) {
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    gint64 now = g_get_monotonic_time();
    if (triedAtUs_ != 0 && now - triedAtUs_ < kBusReconnectDelayUs) return false;
    triedAtUs_ = now;
    connection_ = openPrivateBusConnection(nullptr);
    return connection_ != nullptr;
  }

  VariantPtr call(const char* destination, const char* path, const char* interface, const char* method,
                  GVariant* parameters, const GVariantType* replyType) {
    VariantPtr reply(g_dbus_connection_call_sync(connection_, destination, path, interface, method,
                                                 parameters, replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                 kCallTimeoutMs, nullptr, nullptr));
    return reply;
  }

  std::vector<std::string> playerNames() {
    std::vector<std::string> names;
    VariantPtr reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ListNames", nullptr, G_VARIANT_TYPE("(as)"));
    if (!reply) return names;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    const gchar* name = nullptr;
    while (g_variant_iter_loop(iter, "&s", &name)) {
      if (std::string_view(name).starts_with(kPlayerPrefix)) names.emplace_back(name);
    }
    g_variant_iter_free(iter);
    return names;
  }

  VariantPtr getAll(const std::string& name, const char* interface) {
    VariantPtr reply = call(name.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "GetAll",
                            g_variant_new("(s)", interface), G_VARIANT_TYPE("(a{sv})"));
    if (!reply) return nullptr;
    return VariantPtr(g_variant_get_child_value(reply.get(), 0));
  }

  // What names the player: the rest of its bus name without the instance suffix, its desktop
  // entry and its human-readable name. They do not change while the player is on the bus, so
  // they are asked once.
  std::string identityOf(const std::string& name) {
    if (auto known = identities_.find(name); known != identities_.end()) return known->second;
    std::string identity = playerNameOf(name);
    VariantPtr root = getAll(name, "org.mpris.MediaPlayer2");
    if (!root) return identity;  // asked again on the next call
    for (const char* key : {"DesktopEntry", "Identity"}) {
      std::string value = dictString(root.get(), key);
      if (!value.empty()) identity += "\n" + value;
    }
    identities_[name] = identity;
    return identity;
  }

  GDBusConnection* connection_ = nullptr;
  gint64 triedAtUs_ = 0;
  std::map<std::string, std::string> identities_;
};

}  // namespace

std::unique_ptr<MediaSessionSource> openMediaSessions() { return std::make_unique<MprisSessions>(); }

}  // namespace lumora
