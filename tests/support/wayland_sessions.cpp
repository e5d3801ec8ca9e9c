#include "support/wayland_sessions.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <thread>
#include <vector>

#include "collect/segment_builder.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "store/segment_checkpoint.h"
#include "support/eventually.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;

// The reply of a call on the test's connection, or null.
GVariant* callOn(GDBusConnection* connection, const char* destination, const char* path,
                 const char* interface, const char* method, GVariant* parameters, const char* replyType) {
  return g_dbus_connection_call_sync(connection, destination, path, interface, method, parameters,
                                     replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                     10000, nullptr, nullptr);
}

bool succeeded(GVariant* reply) {
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool waitForSocket(const std::filesystem::path& path, Process& owner) {
  return eventually([&] { return std::filesystem::exists(path) || !owner.running(); }, 30s, 20ms) &&
         std::filesystem::exists(path);
}

}  // namespace

std::map<std::string, std::optional<std::string>> WaylandSession::environment() const {
  std::map<std::string, std::optional<std::string>> env = sessionEnvironment("", bus_->address(), home());
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = waylandDisplay_;
  env["XDG_SESSION_TYPE"] = "wayland";
  env["XDG_CURRENT_DESKTOP"] = desktop_;
  env["GDK_BACKEND"] = "wayland";
  env["SWAYSOCK"] = swaySocket_;
  return env;
}

std::optional<WaylandApp> WaylandSession::showApp(
    const std::string& exe, const std::string& appId, const std::string& title,
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::filesystem::path bin = home() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::path copy = bin / exe;
  std::error_code ignored;
  std::filesystem::copy_file(WAYLAND_WINDOW_CLIENT, copy, std::filesystem::copy_options::overwrite_existing,
                             ignored);
  SpawnOptions options;
  options.argv = {copy.string(), appId, title};
  std::map<std::string, std::optional<std::string>> env = environment();
  for (const auto& [name, value] : changes) env[name] = value;
  options.environment = environmentWith(env);
  options.pipes = {1};
  options.pipeInput = true;
  options.stderrPath = home() / (exe + ".log");
  std::optional<Process> process = Process::spawn(options);
  if (!process) return std::nullopt;
  std::optional<std::string> line = process->readLine(1, 15s);
  if (line != "shown") return std::nullopt;
  uint32_t pid = static_cast<uint32_t>(process->pid());
  return WaylandApp{std::move(*process), pid};
}

void WaylandSession::keepUserBusy(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    resetIdle();
    std::this_thread::sleep_for(
        std::min<std::chrono::nanoseconds>(3s, end - std::chrono::steady_clock::now()));
  }
}

bool WaylandSession::retitle(WaylandApp& app, const std::string& title) {
  return app.process.writeInput("title " + title + "\n") && app.process.readLine(1, 10s) == "titled";
}

std::unique_ptr<KWinSession> KWinSession::start(std::string* error, bool xwayland) {
  std::unique_ptr<KWinSession> session(new KWinSession());
  session->xwayland_ = xwayland;
  session->desktop_ = "KDE";
  session->waylandDisplay_ = "wayland-lumora";
  session->bus_ = SessionBus::start(session->home(), error);
  if (!session->bus_) return nullptr;
  std::filesystem::path kwin = session->home() / "kwin_wayland";
  std::error_code failure;
  std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin, failure);
  if (failure) {
    if (error) *error = "cannot copy kwin_wayland: " + failure.message();
    return nullptr;
  }
  // KWin hands its fake input only to programs that a desktop entry grants it.
  std::filesystem::create_directories(session->home() / "data" / "applications");
  writeFile(session->home() / "data" / "applications" / "lumora-test-input.desktop",
            "[Desktop Entry]\nType=Application\nName=Lumora test input\nNoDisplay=true\nExec=" +
                std::filesystem::canonical(KWIN_FAKE_INPUT).string() +
                "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
  if (!session->startKWin(error)) return nullptr;
  return session;
}

bool KWinSession::startKWin(std::string* error) {
  SpawnOptions options;
  options.argv = {(home() / "kwin_wayland").string(),
                  "--virtual",
                  "--socket",
                  waylandDisplay_,
                  "--no-lockscreen",
                  "--no-global-shortcuts",
                  "--no-kactivities",
                  "--width",
                  "1280",
                  "--height",
                  "800"};
  if (xwayland_) options.argv.push_back("--xwayland");
  std::map<std::string, std::optional<std::string>> env = environment();
  env["WAYLAND_DISPLAY"] = std::nullopt;
  env["QT_QPA_PLATFORM"] = std::nullopt;
  options.environment = environmentWith(env);
  options.stdoutPath = home() / "kwin.log";
  options.stderrPath = home() / "kwin.log";
  compositor_ = Process::spawn(options, error);
  if (!compositor_) return false;
  if (!waitForSocket(home() / "run" / waylandDisplay_, *compositor_) || !bus_->waitForName("org.kde.KWin")) {
    if (error) *error = "KWin did not come up: " + readFile(home() / "kwin.log");
    return false;
  }
  return true;
}

std::string KWinSession::xDisplay() {
  // KWin starts Xwayland as its child and tells it the display on its command line.
  std::string display;
  eventually(
      [&] {
        std::string pid = std::to_string(compositor_->pid());
        std::error_code ignored;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ignored)) {
          std::istringstream children(readFile(task.path() / "children"));
          for (std::string child; children >> child;) {
            std::string line = readFile("/proc/" + child + "/cmdline");
            std::vector<std::string> args;
            for (std::size_t start = 0; start < line.size();) {
              std::size_t end = line.find('\0', start);
              if (end == std::string::npos) end = line.size();
              args.push_back(line.substr(start, end - start));
              start = end + 1;
            }
            if (args.size() > 1 && args[0].ends_with("Xwayland") && args[1].starts_with(":"))
              display = args[1];
          }
        }
        return !display.empty();
      },
      15s, 50ms);
  return display;
}

bool KWinSession::restart(std::string* error) {
  compositor_->stop(SIGTERM);
  compositor_.reset();
  std::error_code ignored;
  std::filesystem::remove(home() / "run" / waylandDisplay_, ignored);
  return startKWin(error);
}

bool KWinSession::runScript(const std::string& script) {
  std::string plugin = "lumora-test-" + std::to_string(++scripts_);
  std::filesystem::path path = home() / (plugin + ".js");
  writeFile(path, script);
  GDBusConnection* bus = bus_->connection();
  GVariant* loaded = callOn(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                            g_variant_new("(ss)", path.c_str(), plugin.c_str()), "(i)");
  if (!loaded) return false;
  int id = -1;
  g_variant_get(loaded, "(i)", &id);
  g_variant_unref(loaded);
  // KWin may run the script after start has answered, so it stays loaded (it does nothing more
  // once it has run).
  return id >= 0 && succeeded(callOn(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start",
                                     nullptr, nullptr));
}

bool KWinSession::activateProcess(uint32_t pid) {
  return runScript("for (const c of workspace.clientList()) {\n  if (c.pid == " + std::to_string(pid) +
                   ") { workspace.activeClient = c; break; }\n}\n");
}

bool KWinSession::resetIdle() {
  SpawnOptions options;
  options.argv = {KWIN_FAKE_INPUT};
  options.environment = environmentWith(environment());
  options.stderrPath = home() / "fake-input.log";
  std::optional<Process> input = Process::spawn(options);
  if (!input) return false;
  std::optional<int> status = input->wait(10s);
  return status && exitCodeOf(*status) == 0;
}

bool KWinSession::activate(const std::string& appId) {
  return runScript("for (const c of workspace.clientList()) {\n  if (c.resourceClass == " +
                   std::string("\"") + appId + "\") workspace.activeClient = c;\n}\n");
}

std::unique_ptr<GnomeShellSession> GnomeShellSession::start(std::string* error) {
  std::unique_ptr<GnomeShellSession> session(new GnomeShellSession());
  session->desktop_ = "GNOME";
  session->waylandDisplay_ = "wayland-0";
  session->bus_ = SessionBus::start(session->home(), error);
  if (!session->bus_) return nullptr;
  // The shell asks the system bus for logind, accounts and power; a daemon of the test's own
  // answers that nobody offers them.
  session->systemBus_ = SessionBus::start(session->home() / "system", error);
  if (!session->systemBus_) return nullptr;
  // The test's focus helper is an extension of the user's, enabled once the shell runs.
  std::filesystem::path extensions = session->home() / "data" / "gnome-shell" / "extensions";
  std::filesystem::create_directories(extensions);
  std::filesystem::copy(LUMORA_TEST_EXTENSIONS_DIR, extensions, std::filesystem::copy_options::recursive);
  if (!session->startShell(error)) return nullptr;
  return session;
}

bool GnomeShellSession::startShell(std::string* error) {
  SpawnOptions options;
  options.argv = {"gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800"};
  std::map<std::string, std::optional<std::string>> env = environment();
  env["WAYLAND_DISPLAY"] = std::nullopt;
  env["GDK_BACKEND"] = std::nullopt;
  env["DBUS_SYSTEM_BUS_ADDRESS"] = systemBus_->address();
  env["MUTTER_DEBUG_RESET_IDLETIME"] = "1";
  options.environment = environmentWith(env);
  options.stdoutPath = home() / "shell.log";
  options.stderrPath = home() / "shell.log";
  compositor_ = Process::spawn(options, error);
  if (!compositor_) return false;
  GDBusConnection* bus = bus_->connection();
  bool up = eventually(
      [&] {
        return !compositor_->running() ||
               succeeded(callOn(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                                "GetExtensionInfo", g_variant_new("(s)", "focus-for-tests@lumora.app"),
                                nullptr));
      },
      30s, 50ms);
  if (!up || !compositor_->running() || !waitForSocket(home() / "run" / waylandDisplay_, *compositor_)) {
    if (error) *error = "GNOME Shell did not come up: " + readFile(home() / "shell.log");
    return false;
  }
  // The shell starts in the overview, where a new window does not take the focus.
  succeeded(callOn(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
                   g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(FALSE)),
                   nullptr));
  if (!succeeded(callOn(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                        "EnableExtension", g_variant_new("(s)", "focus-for-tests@lumora.app"), "(b)"))) {
    if (error) *error = "GNOME Shell did not enable the test's focus helper";
    return false;
  }
  return true;
}

bool GnomeShellSession::restart(std::string* error) {
  compositor_->stop(SIGTERM);
  compositor_.reset();
  std::error_code ignored;
  std::filesystem::remove(home() / "run" / waylandDisplay_, ignored);
  return startShell(error);
}

bool GnomeShellSession::resetIdle() {
  return succeeded(callOn(bus_->connection(), "org.gnome.Mutter.IdleMonitor",
                          "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
                          "ResetIdletime", nullptr, nullptr));
}

bool GnomeShellSession::activate(const std::string& appId) {
  // The client may see its window mapped before the shell has put it on the stage.
  return eventually([&] { return activateOnce("Activate", g_variant_new("(s)", appId.c_str())); }, 10s, 50ms);
}

bool GnomeShellSession::activateProcess(uint32_t pid) {
  return eventually([&] { return activateOnce("ActivateProcess", g_variant_new("(u)", pid)); }, 10s, 50ms);
}

bool GnomeShellSession::activateOnce(const char* method, GVariant* parameters) {
  GVariant* reply = callOn(bus_->connection(), "org.gnome.Shell", "/app/lumora/tests/Focus",
                           "app.lumora.tests.Focus", method, parameters, "(b)");
  if (!reply) return false;
  gboolean done = FALSE;
  g_variant_get(reply, "(b)", &done);
  g_variant_unref(reply);
  return done;
}

namespace {

// The unprivileged user a compositor that refuses root runs as under a root test.
constexpr uint32_t kCompositorUid = 65534;

// The session's folders made reachable for the compositor's user, when that is another user: the
// home passable, and the runtime folder (still 0700) and a home of the compositor's its own.
std::filesystem::path prepareForCompositor(const std::filesystem::path& home, bool otherUser) {
  std::filesystem::path own = home / "compositor";
  std::filesystem::create_directories(own);
  if (otherUser) {
    std::filesystem::permissions(home, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
    for (const std::filesystem::path& path : {home / "run", own}) {
      if (chown(path.c_str(), kCompositorUid, kCompositorUid) != 0) return {};
    }
  }
  return own;
}

// Starts `argv` as the compositor of `session`'s folders: as nobody under a root test.
std::optional<Process> startCompositor(std::vector<std::string> argv, const std::filesystem::path& home,
                                       std::map<std::string, std::optional<std::string>> env,
                                       std::string* error) {
  if (geteuid() == 0) {
    argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(kCompositorUid),
                               "--regid=" + std::to_string(kCompositorUid), "--clear-groups"});
  }
  SpawnOptions options;
  options.argv = std::move(argv);
  std::filesystem::path own = home / "compositor";
  env["HOME"] = own.string();
  env["XDG_CONFIG_HOME"] = (own / "config").string();
  env["XDG_CACHE_HOME"] = (own / "cache").string();
  env["XDG_DATA_HOME"] = (own / "data").string();
  env["WAYLAND_DISPLAY"] = std::nullopt;
  env["GDK_BACKEND"] = std::nullopt;
  options.environment = environmentWith(env);
  options.stdoutPath = home / "compositor.log";
  options.stderrPath = home / "compositor.log";
  return Process::spawn(options, error);
}

int runQuietly(const std::vector<std::string>& argv,
               const std::map<std::string, std::optional<std::string>>& env) {
  SpawnOptions options;
  options.argv = argv;
  options.environment = environmentWith(env);
  options.stdoutPath = "/dev/null";
  options.stderrPath = "/dev/null";
  std::optional<Process> process = Process::spawn(options);
  if (!process) return -1;
  std::optional<int> status = process->wait(10s);
  return status ? exitCodeOf(*status).value_or(-1) : -1;
}

}  // namespace

std::unique_ptr<SwaySession> SwaySession::start(bool trayBar, std::string* error) {
  std::unique_ptr<SwaySession> session(new SwaySession());
  session->desktop_ = "sway";
  const bool otherUser = geteuid() == 0;
  session->bus_ = SessionBus::start(session->home(), error,
                                    otherUser ? std::optional<uint32_t>(kCompositorUid) : std::nullopt);
  if (!session->bus_) return nullptr;
  std::filesystem::path own = prepareForCompositor(session->home(), otherUser);
  if (own.empty()) {
    if (error) *error = "cannot hand the session's folders to the compositor's user";
    return nullptr;
  }
  std::filesystem::path config = own / "sway.conf";
  writeFile(config, trayBar ? "xwayland disable\nbar {\n  tray_output *\n}\n" : "xwayland disable\n");
  // sway makes its socket where SWAYSOCK says when nothing is there yet.
  session->swaySocket_ = (session->home() / "run" / "sway-ipc.sock").string();
  std::map<std::string, std::optional<std::string>> env = session->environment();
  env["WLR_BACKENDS"] = "headless";
  env["WLR_LIBINPUT_NO_DEVICES"] = "1";
  env["WLR_RENDERER"] = "pixman";
  session->compositor_ = startCompositor({"sway", "--config", config.string()}, session->home(), env, error);
  if (!session->compositor_) return nullptr;
  // The first free name of wlroots' own choice.
  std::optional<std::string> display;
  eventually(
      [&] {
        std::error_code ignored;
        if (!std::filesystem::exists(*session->swaySocket_, ignored)) return !session->compositor_->running();
        for (const auto& entry : std::filesystem::directory_iterator(session->home() / "run", ignored)) {
          std::string name = entry.path().filename().string();
          if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket(ignored))
            display = name;
        }
        return display.has_value() || !session->compositor_->running();
      },
      30s, 20ms);
  if (!display || !session->compositor_->running()) {
    if (error) *error = "sway did not come up: " + readFile(session->home() / "compositor.log");
    return nullptr;
  }
  session->waylandDisplay_ = *display;
  if (trayBar && !session->bus_->waitForName("org.kde.StatusNotifierWatcher", 20s)) {
    if (error) *error = "swaybar's tray did not come up: " + readFile(session->home() / "compositor.log");
    return nullptr;
  }
  return session;
}

bool SwaySession::command(const std::string& command) {
  return runQuietly({"swaymsg", "--socket", *swaySocket_, command}, environment()) == 0;
}

bool SwaySession::activate(const std::string& appId) {
  // The client may see its window mapped before sway has put it in the tree.
  return eventually([&] { return command("[app_id=\"" + appId + "\"] focus"); }, 10s, 50ms);
}

bool SwaySession::activateProcess(uint32_t pid) {
  return eventually([&] { return command("[pid=" + std::to_string(pid) + "] focus"); }, 10s, 50ms);
}

bool SwaySession::resetIdle() { return runQuietly({"wtype", "-k", "Shift_L"}, environment()) == 0; }

std::unique_ptr<WestonSession> WestonSession::start(std::string* error) {
  std::unique_ptr<WestonSession> session(new WestonSession());
  session->desktop_ = "weston";
  session->waylandDisplay_ = "wayland-lumora";
  const bool otherUser = geteuid() == 0;
  session->bus_ = SessionBus::start(session->home(), error,
                                    otherUser ? std::optional<uint32_t>(kCompositorUid) : std::nullopt);
  if (!session->bus_) return nullptr;
  if (prepareForCompositor(session->home(), otherUser).empty()) {
    if (error) *error = "cannot hand the session's folders to the compositor's user";
    return nullptr;
  }
  session->compositor_ = startCompositor({"weston", "--backend=headless-backend.so", "--no-config",
                                          "--idle-time=0", "--socket=" + session->waylandDisplay_},
                                         session->home(), session->environment(), error);
  if (!session->compositor_ ||
      !waitForSocket(session->home() / "run" / session->waylandDisplay_, *session->compositor_)) {
    if (error && session->compositor_)
      *error = "weston did not come up: " + readFile(session->home() / "compositor.log");
    return nullptr;
  }
  return session;
}

WaylandProgram::WaylandProgram(const WaylandSession& session, const std::string& deviceId)
    : session_(session) {
  Settings settings;
  settings.deviceId = deviceId;
  settings.recording = true;
  std::filesystem::create_directories(dataDir());
  EXPECT_TRUE(saveSettings(systemFiles(), dataDir(), settings));
}

std::string WaylandProgram::log() const { return readFile(dataDir() / "lumora.log"); }

std::string WaylandProgram::output() const { return readFile(outputPath()); }

std::optional<Process> WaylandProgram::launch(bool hidden) const {
  SpawnOptions options;
  options.argv = {LUMORA_EXE};
  if (hidden) options.argv.push_back("--hidden");
  options.environment = environmentWith(session_.environment());
  options.stdoutPath = outputPath();
  options.stderrPath = outputPath();
  std::string error;
  std::optional<Process> process = Process::spawn(options, &error);
  EXPECT_TRUE(process) << error;
  return process;
}

std::optional<std::string> WaylandProgram::waitForLine(std::string_view start,
                                                       std::chrono::milliseconds limit) const {
  // A log line is the local time ("%Y-%m-%d %H:%M:%S", 19 characters), a space and the message.
  constexpr size_t kMessageAt = 20;
  std::optional<std::string> found;
  eventually(
      [&] {
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);) {
          if (line.size() > kMessageAt && std::string_view(line).substr(kMessageAt).starts_with(start)) {
            found = line.substr(kMessageAt);
            return true;
          }
        }
        return false;
      },
      limit, 50ms);
  return found;
}

bool WaylandProgram::waitForStretchToBeKept(const std::string& app, std::chrono::milliseconds limit) const {
  return eventually(
      [&] {
        std::optional<Segment> current = loadCheckpoint(systemFiles(), dataDir());
        return current && current->app == app && current->endMs - current->startMs >= kMinSegmentMs;
      },
      limit, 200ms);
}

bool WaylandProgram::endsCleanly(Process& program) {
  std::optional<int> status = program.stop(SIGTERM, 20s);
  return status && exitCodeOf(*status) == 0;
}

std::vector<Segment> WaylandProgram::segments(int64_t fromMs, int64_t toMs) const {
  return loadRange(systemFiles(), dataDir(), fromMs - 60000, toMs + 60000);
}

std::vector<std::string> registeredItems(GDBusConnection* bus) {
  std::vector<std::string> items;
  GVariant* reply = callOn(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"), "(v)");
  if (!reply) return items;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("as"))) {
    gsize count = 0;
    const gchar** names = g_variant_get_strv(value, &count);
    items.assign(names, names + count);
    g_free(names);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return items;
}

}  // namespace lumora::testing
