#include "program_rig.h"

#include <gio/gio.h>
#include <signal.h>

#include <thread>

namespace lumora::testing {

using namespace std::chrono_literals;

std::unique_ptr<ProgramRig> ProgramRig::start(std::string* error) {
  std::unique_ptr<ProgramRig> rig(new ProgramRig());
  std::filesystem::create_directories(rig->home() / "bin");
  std::filesystem::create_directories(rig->dataDir());
  std::filesystem::create_directories(rig->home() / "run");
  std::filesystem::permissions(rig->home() / "run", std::filesystem::perms::owner_all);
  rig->xvfb_ = Xvfb::start(error);
  if (!rig->xvfb_) return nullptr;

  SpawnOptions bus;
  bus.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=3"};
  bus.pipes = {3};
  bus.stderrPath = rig->home() / "bus.err";
  rig->bus_ = Process::spawn(bus, error);
  if (!rig->bus_) return nullptr;
  std::optional<std::string> address = rig->bus_->readLine(3, 10s);
  if (!address) {
    if (error) *error = "the session bus gave no address";
    return nullptr;
  }
  rig->busAddress_ = *address;

  SpawnOptions watcher;
  watcher.argv = {SNI_WATCHER};
  watcher.environment = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", rig->busAddress_}});
  watcher.pipes = {1};
  rig->watcher_ = Process::spawn(watcher, error);
  if (!rig->watcher_ || rig->watcher_->readLine(1, 10s) != "ready") {
    if (error) *error = "the watcher did not start";
    return nullptr;
  }

  GError* gerror = nullptr;
  rig->connection_ = g_dbus_connection_new_for_address_sync(
      rig->busAddress_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &gerror);
  if (!rig->connection_) {
    if (error) *error = gerror ? gerror->message : "no bus connection";
    if (gerror) g_error_free(gerror);
    return nullptr;
  }
  rig->windows_ = XTestWindows::open(rig->xvfb_->display());
  if (!rig->windows_) {
    if (error) *error = "cannot open the display";
    return nullptr;
  }
  return rig;
}

bool ProgramRig::startKeyring(std::string* error) {
  SpawnOptions options;
  options.argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
  options.environment = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", busAddress_},
                                         {"HOME", home().string()},
                                         {"XDG_DATA_HOME", (home() / "data").string()},
                                         {"XDG_RUNTIME_DIR", (home() / "run").string()}});
  options.pipeInput = true;
  options.stdoutPath = home() / "keyring.log";
  options.stderrPath = home() / "keyring.log";
  keyring_ = Process::spawn(options, error);
  if (!keyring_) return false;
  keyring_->writeInput("test-password");
  keyring_->closeInput();
  auto* connection = static_cast<GDBusConnection*>(connection_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    if (owned) return true;
    std::this_thread::sleep_for(100ms);
  }
  if (error) *error = "the keyring did not come up: " + readFile(home() / "keyring.log");
  return false;
}

ProgramRig::~ProgramRig() {
  if (keyring_) keyring_->stop(SIGTERM, 2s);
  if (connection_) {
    auto* connection = static_cast<GDBusConnection*>(connection_);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
}

uint64_t ProgramRig::showApp(const std::string& exe, const std::string& title, uint32_t* pid) {
  std::filesystem::path path = home() / "bin" / exe;
  std::error_code ignored;
  std::filesystem::copy_file(X_WINDOW_CLIENT, path, std::filesystem::copy_options::overwrite_existing,
                             ignored);
  SpawnOptions options;
  options.argv = {path.string(), title};
  options.environment = environmentWith({{"DISPLAY", xvfb_->display()}});
  options.pipes = {1};
  options.pipeInput = true;
  std::optional<Process> app = Process::spawn(options);
  if (!app) return 0;
  std::optional<std::string> window = app->readLine(1, 10s);
  if (!window) return 0;
  if (pid) *pid = static_cast<uint32_t>(app->pid());
  apps_.push_back(std::move(*app));
  return std::stoull(*window);
}

std::optional<Process> ProgramRig::launch(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::optional<std::string>> environment = {
      {"DISPLAY", xvfb_->display()},
      {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
      {"XDG_DATA_HOME", (home() / "data").string()},
      {"XDG_CONFIG_HOME", (home() / "config").string()},
      {"XDG_CACHE_HOME", (home() / "cache").string()},
      {"XDG_RUNTIME_DIR", (home() / "run").string()},
      {"HOME", home().string()},
      {"LANG", "C.UTF-8"},
      {"LC_ALL", std::nullopt},
      {"LC_MESSAGES", std::nullopt},
      {"TZ", "UTC"},
      {"NO_AT_BRIDGE", "1"},
      {"LUMORA_SITE_URL", "http://127.0.0.1:9"},
      {"LUMORA_OEMBED_URL", "http://127.0.0.1:9/oembed"},
  };
  for (const auto& [name, value] : changes) environment[name] = value;
  // Lines about an item that a program killed earlier registered are no news.
  while (watcher_->readLine(1, 1ms)) {
  }
  SpawnOptions options;
  options.argv = {LUMORA_EXE, "--hidden"};
  options.environment = environmentWith(environment);
  options.stdoutPath = outputPath();
  options.stderrPath = outputPath();
  return Process::spawn(options);
}

std::optional<std::string> ProgramRig::nextItem(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::optional<std::string> line = watcher_->readLine(1, std::max(left, 1ms));
    if (!line) return std::nullopt;
    constexpr std::string_view kItem = "RegisterStatusNotifierItem ";
    if (line->starts_with(kItem)) return line->substr(kItem.size());
  }
  return std::nullopt;
}

bool ProgramRig::clickMenu(const std::string& service, const std::string& label) {
  auto* connection = static_cast<GDBusConnection*>(connection_);
  GVariant* reply = g_dbus_connection_call_sync(
      connection, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  if (!reply) return false;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  int found = -1;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    int id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* properties = g_variant_get_child_value(child, 1);
    const char* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  if (found < 0) return false;
  reply =
      g_dbus_connection_call_sync(connection, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", found, "clicked", g_variant_new_int32(0), 0u),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace lumora::testing
