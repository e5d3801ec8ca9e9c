#include "support/session_bus.h"

#include <gio/gio.h>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace lumora::testing {

using namespace std::chrono_literals;

std::optional<SessionBus> SessionBus::start(const std::filesystem::path& home, std::string* error,
                                            std::optional<uint32_t> alsoUser) {
  std::error_code ignored;
  std::filesystem::create_directories(home / "run", ignored);
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all, ignored);
  SpawnOptions options;
  options.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=3"};
  if (alsoUser) {
    // The session bus's own configuration, with one more user let in.
    std::filesystem::path config = home / "bus.conf";
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n  <include>/usr/share/dbus-1/session.conf</include>\n"
              "  <policy context=\"default\"><allow user=\"" +
                  std::to_string(*alsoUser) + "\"/></policy>\n</busconfig>\n");
    options.argv = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"};
  }
  options.pipes = {3};
  options.stdoutPath = home / "bus.log";
  options.stderrPath = home / "bus.log";
  options.environment = environmentWith({{"HOME", home.string()},
                                         {"XDG_DATA_HOME", (home / "data").string()},
                                         {"XDG_CONFIG_HOME", (home / "config").string()},
                                         {"XDG_CACHE_HOME", (home / "cache").string()},
                                         {"XDG_RUNTIME_DIR", (home / "run").string()}});
  std::optional<Process> daemon = Process::spawn(options, error);
  if (!daemon) return std::nullopt;
  std::optional<std::string> address = daemon->readLine(3, 10s);
  if (!address || address->empty()) {
    if (error) *error = "the session bus gave no address";
    return std::nullopt;
  }
  SessionBus bus(std::move(*daemon), std::move(*address));

  GError* failure = nullptr;
  bus.connection_.reset(g_dbus_connection_new_for_address_sync(
      bus.address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure));
  if (!bus.connection_) {
    if (error) *error = std::string("no connection to the session bus: ") + (failure ? failure->message : "");
    if (failure) g_error_free(failure);
    return std::nullopt;
  }
  return bus;
}

void SessionBus::CloseConnection::operator()(GDBusConnection* connection) const {
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

bool SessionBus::waitForName(const std::string& name, std::chrono::milliseconds limit) const {
  return eventually(
      [&] {
        GVariant* reply = g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
          g_variant_get(reply, "(b)", &owned);
          g_variant_unref(reply);
        }
        return owned == TRUE;
      },
      limit, 50ms);
}

std::map<std::string, std::optional<std::string>> sessionEnvironment(const std::string& display,
                                                                     const std::string& busAddress,
                                                                     const std::filesystem::path& home) {
  return {
      {"DISPLAY", display},
      {"DBUS_SESSION_BUS_ADDRESS", busAddress},
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"XDG_RUNTIME_DIR", (home / "run").string()},
      {"LANG", "C.UTF-8"},
      {"LC_ALL", std::nullopt},
      {"NO_AT_BRIDGE", "1"},
      {"LUMORA_SITE_URL", "http://127.0.0.1:9"},
  };
}

}  // namespace lumora::testing
