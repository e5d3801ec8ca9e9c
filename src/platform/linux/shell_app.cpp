// The application shell on Linux: a GApplication on the GLib main loop. The tray state needs
// only GLib and GIO; the window comes from a module that is loaded the first time it is shown,
// and the X system tray icon from another where no StatusNotifierItem host runs.

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/program_module.h"
#include "platform/linux/shell_gtk_module.h"
#include "platform/linux/shell_runtime.h"
#include "platform/linux/tray_menu_module.h"
#include "platform/log.h"
#include "platform/save_dialog.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "util/identity.h"

extern "C" GResource* lumora_ui_get_resource(void);

namespace lumora {
namespace {

constexpr const char* kApplicationId = kAppId;
constexpr char kResourceFolder[] = "/app/lumora/desktop/ui/";
constexpr char kModuleName[] = "lumora-gtk.so";
constexpr const char* kApplicationName = kProductName;
constexpr char kAutomationArgument[] = "--automation";
// WebKitGTK opens an inspector server on the address these name as soon as it starts up.
constexpr char kInspectorServer[] = "WEBKIT_INSPECTOR_SERVER";
constexpr char kInspectorHttpServer[] = "WEBKIT_INSPECTOR_HTTP_SERVER";

struct Shell {
  GApplication* app = nullptr;
  ShellHandlers handlers;
  bool primary = false;
  int exitCode = 0;
  bool ending = false;
  bool automation = false;
  GDBusConnection* bus = nullptr;

  // Once the toolkit has been tried, one of these is set.
  const GtkModuleApi* toolkit = nullptr;
  std::string toolkitProblem;  // why the toolkit could not be started
  std::string toldWindowProblem;
  GtkModuleHost moduleHost;
  std::optional<RgbaImage> icon;
};

Shell& shell() {
  static Shell instance;
  return instance;
}

bool hasHiddenArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--hidden") return true;
  }
  return false;
}

// Whether `address` ("127.0.0.1:4444", "[::1]:4444") names a port on a loopback address. Host
// names are not resolved: only an address literal is trusted.
bool isLoopbackServerAddress(const char* address) {
  if (!address) return false;
  std::string text = address;
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return false;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  GInetAddress* parsed = g_inet_address_new_from_string(host.c_str());
  if (!parsed) return false;
  bool loopback = g_inet_address_get_is_loopback(parsed);
  g_object_unref(parsed);
  return loopback;
}

// The window may be driven from outside only when the program was started for it and the
// inspector server stays on this computer. In every other start no inspector server may open:
// any local user could reach a loopback port, and the page holds the command bridge.
bool decideAutomation(const std::vector<std::string>& args) {
  bool asked = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kAutomationArgument) asked = true;
  }
  bool automation = asked && isLoopbackServerAddress(std::getenv(kInspectorServer));
  if (!automation) unsetenv(kInspectorServer);
  // The HTTP server would show the page's inspector to any local browser, and would take the
  // place of the server a WebDriver client talks to; no start needs it.
  unsetenv(kInspectorHttpServer);
  return automation;
}

void requestEnd() {
  Shell& s = shell();
  if (s.ending) return;
  s.ending = true;
  if (s.handlers.endRequested) {
    s.handlers.endRequested();
  } else {
    quitShell(0);
  }
}

gboolean onTerminationSignal(gpointer) noexcept {
  requestEnd();
  return G_SOURCE_CONTINUE;
}

// The session bus ends with the desktop session.
void onBusClosed(GDBusConnection*, gboolean, GError*, gpointer) noexcept { requestEnd(); }

void listenForTheEnd() {
  g_unix_signal_add(SIGTERM, onTerminationSignal, nullptr);
  g_unix_signal_add(SIGINT, onTerminationSignal, nullptr);
  g_unix_signal_add(SIGHUP, onTerminationSignal, nullptr);
  // The worker threads keep SIGINT and SIGTERM blocked, so they reach this thread only.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  if (shell().bus) {
    g_dbus_connection_set_exit_on_close(shell().bus, FALSE);
    g_signal_connect(shell().bus, "closed", G_CALLBACK(onBusClosed), nullptr);
  }
}

int onCommandLine(GApplication* app, GApplicationCommandLine* line, gpointer) noexcept {
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(line, &argc);
  const bool hidden = hasHiddenArgument(argc, argv);
  g_strfreev(argv);
  Shell& s = shell();
  if (g_application_command_line_get_is_remote(line)) {
    // Another start of the program: this instance keeps the only collector on the data files.
    if (!hidden) showMainWindow();
    return 0;
  }
  s.primary = true;
  g_application_hold(app);
  Result<void> started = s.handlers.setup ? s.handlers.setup() : Result<void>{};
  if (!started) {
    std::fprintf(stderr, "Lumora failed to start: %s\n", started.error().c_str());
    writeLog("Lumora failed to start: " + started.error());
    g_application_release(app);
    s.exitCode = 1;
    return 1;
  }
  listenForTheEnd();
  return 0;
}

Result<std::string> invokeFromPage(const std::string& name, const std::string& argsJson) {
  Shell& s = shell();
  if (!s.handlers.invoke) return failure("the program is not ready");
  std::optional<Json> args = parseJsonStrict(argsJson);
  if (!args || !args->is_object()) return failure("invalid args: not an object");
  Result<Json> result = s.handlers.invoke(name, *args);
  if (!result) return failure(result.error());
  return dumpCompact(*result);
}

}  // namespace

GDBusConnection* shellBus() { return shell().bus; }

std::string builtInFile(std::string_view name) {
  std::string path = std::string(kResourceFolder) + std::string(name);
  GBytes* bytes =
      g_resource_lookup_data(lumora_ui_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return "";
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string file(data, size);
  g_bytes_unref(bytes);
  return file;
}

namespace {

// Tells why no window can be shown, on the standard error stream and in the log, once.
void tellWindowProblem(const std::string& reason) {
  Shell& s = shell();
  if (s.toldWindowProblem == reason) return;
  s.toldWindowProblem = reason;
  std::fprintf(stderr, "Lumora: the window cannot be shown: %s\n", reason.c_str());
  writeLog("shell: the window cannot be shown: " + reason);
}

const GtkModuleApi* noToolkit(const std::string& reason) {
  shell().toolkitProblem = reason;
  tellWindowProblem(reason);
  return nullptr;
}

// Loads the toolkit module and opens the display the first time it is asked for; null when the
// module or the display is missing. Main thread only.
const GtkModuleApi* toolkit() {
  Shell& s = shell();
  if (s.toolkit || !s.toolkitProblem.empty()) return s.toolkit;
  auto entry =
      reinterpret_cast<const GtkModuleApi* (*)()>(loadModuleEntry(kModuleName, "lumora_gtk_module_api"));
  if (!entry)
    return noToolkit(std::string("the window module (") + kModuleName + ") is missing or cannot be loaded");
  const GtkModuleApi* api = entry();
  s.moduleHost.invoke = invokeFromPage;
  s.moduleHost.quitRequested = [] { trayMenuChosen("quit"); };
  s.moduleHost.windowReleased = [] { writeLog("shell: the window was closed; its web view is let go"); };
  s.moduleHost.resource = [](const std::string& name) { return builtInFile(name); };
  s.moduleHost.automation = s.automation;
  s.moduleHost.applicationName = kApplicationName;
  s.moduleHost.applicationVersion = LUMORA_VERSION;
  if (!api->start(&s.moduleHost)) return noToolkit("no display");
  s.toolkit = api;
  return api;
}

}  // namespace

Result<void> windowCanAppear() {
  Shell& s = shell();
  std::string problem = s.toolkitProblem;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (problem.empty() && !s.toolkit && !findModuleFile(kModuleName)) {
    problem = std::string("the window module (") + kModuleName + ") is missing";
  } else if (problem.empty() && !s.toolkit && (!x11 || !*x11) && (!wayland || !*wayland)) {
    problem = "no display";
  }
  if (problem.empty()) return {};
  tellWindowProblem(problem);
  return failure(problem);
}

void trayMenuChosen(std::string_view id) {
  if (shell().handlers.menuChosen) shell().handlers.menuChosen(id);
}

void trayIconActivated() { showMainWindow(); }

bool popupTrayMenu(const std::vector<TrayMenuEntry>& menu, const TrayLook& look, int x, int y, unsigned) {
  static const MenuHost host{[](const std::string& id) { trayMenuChosen(id); }};
  // Loaded and started once; null when the module or the display is missing.
  static const MenuModuleApi* const api = []() -> const MenuModuleApi* {
    auto entry = reinterpret_cast<const MenuModuleApi* (*)()>(
        loadModuleEntry("lumora-menu.so", "lumora_menu_module_api"));
    const MenuModuleApi* loaded = entry ? entry() : nullptr;
    return loaded && loaded->start(&host) ? loaded : nullptr;
  }();
  if (!api) return false;
  api->popup(&menu, &look, x, y);
  return true;
}

int runShell(const std::vector<std::string>& args, ShellHandlers handlers) {
  Shell& s = shell();
  s.handlers = std::move(handlers);
  // Before any thread or web view exists, since both read the environment.
  s.automation = decideAutomation(args);
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus nothing can be handed over, and the program runs on its own. A start
  // for automation runs on its own too: a running instance must not take it over.
  if (!s.bus || s.automation) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  s.app = g_application_new(kApplicationId, flags);
  g_signal_connect(s.app, "command-line", G_CALLBACK(onCommandLine), nullptr);

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int status = g_application_run(s.app, static_cast<int>(args.size()), argv.data());
  return s.primary ? s.exitCode : status;
}

bool isPrimaryInstance() { return shell().primary; }

void showMainWindow() {
  Shell& s = shell();
  const GtkModuleApi* gtk = toolkit();
  if (!gtk) return;
  if (!s.icon) s.icon = applicationIcon();
  gtk->showWindow(s.icon ? &*s.icon : nullptr);
}

std::optional<std::string> chooseSavePath(const SaveDialogRequest& request) {
  // A dialog goes over the window; without a toolkit there has never been one.
  const GtkModuleApi* gtk = shell().toolkit;
  return gtk ? gtk->chooseSavePath(&request) : std::nullopt;
}

void quitShell(int code) {
  Shell& s = shell();
  s.exitCode = code;
  if (s.app) g_application_quit(s.app);
}

void runOnMainThread(std::function<void()> work) {
  auto* heapWork = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heapWork, [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace lumora
