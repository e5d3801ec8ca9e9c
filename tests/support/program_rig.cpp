#include "support/program_rig.h"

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

  rig->bus_ = SessionBus::start(rig->home(), error);
  if (!rig->bus_) return nullptr;
  rig->trayHost_ = TrayHost::start(*rig->bus_, error);
  if (!rig->trayHost_) return nullptr;
  rig->windows_ = XTestWindows::open(rig->xvfb_->display());
  if (!rig->windows_) {
    if (error) *error = "cannot open the display";
    return nullptr;
  }
  return rig;
}

bool ProgramRig::startKeyring(std::string* error) {
  keyring_ = Keyring::start(*bus_, home(), error);
  return keyring_.has_value();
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
  std::map<std::string, std::optional<std::string>> environment =
      sessionEnvironment(xvfb_->display(), bus_->address(), home());
  environment["LC_MESSAGES"] = std::nullopt;
  environment["TZ"] = "UTC";
  environment["LUMORA_OEMBED_URL"] = "http://127.0.0.1:9/oembed";
  for (const auto& [name, value] : changes) environment[name] = value;
  // Lines about an item that a program killed earlier registered are no news.
  trayHost_->forgetItems();
  SpawnOptions options;
  options.argv = {LUMORA_EXE, "--hidden"};
  options.environment = environmentWith(environment);
  options.stdoutPath = outputPath();
  options.stderrPath = outputPath();
  return Process::spawn(options);
}

std::optional<std::string> ProgramRig::nextItem(std::chrono::milliseconds timeout) {
  return trayHost_->nextItem(timeout);
}

bool ProgramRig::clickMenu(const std::string& service, const std::string& label) {
  GDBusConnection* connection = bus_->connection();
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
