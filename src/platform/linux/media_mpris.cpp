#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <string_view>

#include "platform/linux/direct_bus.h"
#include "platform/media.h"

// The media sessions of a Linux desktop are the MPRIS players on the session bus.

namespace lumora {
namespace {

constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
// The collector's tick waits for the players, so one that hangs must not hold it for long; a
// healthy one answers within a few milliseconds. The players are asked together, within this.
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

// The local file a player's "xesam:url" names: a file:// URL of this computer, percent-decoded.
// Streams and files of other hosts name no file here.
std::optional<std::string> localFileOf(const std::string& url) {
  if (url.empty()) return std::nullopt;
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(url.c_str(), &host, nullptr);
  std::optional<std::string> file;
  if (path && (!host || std::string_view(host) == "localhost")) file = path;
  g_free(path);
  g_free(host);
  return file;
}

class MprisSessions final : public MediaSessionSource {
 public:
  std::vector<MediaSession> sessions() override {
    std::vector<MediaSession> result;
    bus_ = session_.get();
    if (!bus_) return result;
    std::vector<std::string> players = playerNames();
    // Players that left the bus are forgotten.
    std::erase_if(identities_, [&](const auto& known) {
      return std::find(players.begin(), players.end(), known.first) == players.end();
    });
    // Every player is asked at once, and one not met before for its names as well.
    std::vector<BusCall> calls;
    for (const std::string& name : players) calls.push_back(getAll(name, "org.mpris.MediaPlayer2.Player"));
    std::vector<std::size_t> unnamed;
    for (std::size_t i = 0; i < players.size(); ++i) {
      if (identities_.contains(players[i])) continue;
      calls.push_back(getAll(players[i], "org.mpris.MediaPlayer2"));
      unnamed.push_back(i);
    }
    std::vector<BusReply> replies = bus_->callAll(std::move(calls), kCallTimeoutMs);
    for (std::size_t k = 0; k < unnamed.size(); ++k) {
      if (VariantPtr root = dictOf(replies[players.size() + k])) nameFrom(players[unnamed[k]], root.get());
    }
    for (std::size_t i = 0; i < players.size(); ++i) {
      VariantPtr props = dictOf(replies[i]);
      if (!props) continue;
      MediaSession session;
      session.playing = dictString(props.get(), "PlaybackStatus") == "Playing";
      if (VariantPtr metadata{g_variant_lookup_value(props.get(), "Metadata", G_VARIANT_TYPE_VARDICT)}) {
        std::string title = dictString(metadata.get(), "xesam:title");
        if (!title.empty()) session.title = std::move(title);
        session.file = localFileOf(dictString(metadata.get(), "xesam:url"));
      }
      // A player whose names could not be read is known by its bus name, and asked again.
      auto known = identities_.find(players[i]);
      session.identity = known != identities_.end() ? known->second : playerNameOf(players[i]);
      result.push_back(std::move(session));
    }
    return result;
  }

 private:
  std::vector<std::string> playerNames() {
    std::vector<std::string> names;
    BusReply reply = std::move(bus_->callAll({{"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "ListNames", nullptr, "(as)"}},
                                             kCallTimeoutMs)
                                   .front());
    if (!reply.value) return names;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.value.get(), "(as)", &iter);
    const gchar* name = nullptr;
    while (g_variant_iter_loop(iter, "&s", &name)) {
      if (std::string_view(name).starts_with(kPlayerPrefix)) names.emplace_back(name);
    }
    g_variant_iter_free(iter);
    return names;
  }

  static BusCall getAll(const std::string& name, const char* interface) {
    return {
        name,     kPlayerPath, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", interface),
        "(a{sv})"};
  }

  static VariantPtr dictOf(const BusReply& reply) {
    if (!reply.value) return nullptr;
    return VariantPtr(g_variant_get_child_value(reply.value.get(), 0));
  }

  // What names the player: the rest of its bus name without the instance suffix, its desktop
  // entry and its human-readable name. They do not change while the player is on the bus, so
  // they are asked once.
  void nameFrom(const std::string& name, GVariant* root) {
    std::string identity = playerNameOf(name);
    for (const char* key : {"DesktopEntry", "Identity"}) {
      std::string value = dictString(root, key);
      if (!value.empty()) identity += "\n" + value;
    }
    identities_[name] = identity;
  }

  // The players are asked on every tick, which waits for them: over a connection that this
  // thread drives itself.
  SessionDirectBus session_{kCallTimeoutMs};
  DirectBusConnection* bus_ = nullptr;
  std::map<std::string, std::string> identities_;
};

}  // namespace

std::unique_ptr<MediaSessionSource> openMediaSessions() { return std::make_unique<MprisSessions>(); }

}  // namespace lumora
