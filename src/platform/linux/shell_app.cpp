// The application shell on Linux: a GApplication on the GLib main loop. The tray state needs
// only GLib and GIO; the window runs in a process of its own, the program started again, which
// loads the toolkit's module while the window is shown and ends when it is closed. The X system
// tray icon comes from a module where no StatusNotifierItem host runs.

#include <glib-unix.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/linux/program_module.h"
#include "platform/linux/shell_runtime.h"
#include "platform/linux/tray_menu_module.h"
#include "platform/linux/window_channel.h"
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

  // The window process while there is one: the program's end of its socket and what came on it.
  int windowSocket = -1;
  guint windowWatch = 0;
  WindowMessageReader windowMessages;
  int64_t windowProcesses = 0;  // the number of the last window process started
  int64_t showsSent = 0;        // the number of the last show asked of the window process
  int64_t dialogsAsked = 0;     // the number of the last save dialog asked of it
  // The answers of save dialogs that came back: the chosen path, or nothing when cancelled.
  std::map<int64_t, std::optional<std::string>> dialogAnswers;
  double zoom = 1.0;          // the page's zoom as the user last chose it in a window
  std::string windowProblem;  // why no window can be shown, once a window process said so
  std::string toldWindowProblem;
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

}  // namespace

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

namespace {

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

// Arguments come as JSON text, which the window process has read already; replies go back as
// JSON text, which it hands to the page as it is.
void invokeFromPage(const std::string& name, const std::string& argsJson,
                    std::function<void(Result<std::string>)> answer) {
  Shell& s = shell();
  if (!s.handlers.invoke) return answer(failure("the program is not ready"));
  std::optional<Json> args = parseJsonStrict(argsJson);
  if (!args || !args->is_object()) return answer(failure("invalid args: not an object"));
  s.handlers.invoke(name, *args, [answer = std::move(answer)](Result<Json> result) {
    answer(result ? Result<std::string>(dumpCompact(*result)) : Result<std::string>(failure(result.error())));
  });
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

void noWindow(const std::string& reason) {
  shell().windowProblem = reason;
  tellWindowProblem(reason);
}

// Lets the window process go: it reads the end of the stream and ends.
void closeWindowProcess() {
  Shell& s = shell();
  if (s.windowSocket < 0) return;
  if (s.windowWatch) g_source_remove(s.windowWatch);
  s.windowWatch = 0;
  ::close(s.windowSocket);
  s.windowSocket = -1;
  s.windowMessages = WindowMessageReader();
}

void answerWindowMessage(const Json& message) {
  Shell& s = shell();
  if (message.contains("invoke") && message["invoke"].is_number_integer()) {
    // A page that calls stands in a window: a failure to show one later is told again.
    s.toldWindowProblem.clear();
    // The reply may come later, from the command worker: it goes back on the main thread, to the
    // window process that asked, if that one is still there.
    const int64_t call = message["invoke"].get<int64_t>();
    const int64_t process = s.windowProcesses;
    invokeFromPage(message.value("name", std::string()), message.value("args", std::string("{}")),
                   [call, process](Result<std::string> result) {
                     Json reply = {{"reply", call}};
                     if (result) {
                       reply["result"] = *result;
                     } else {
                       reply["error"] = result.error();
                     }
                     runOnMainThread([process, reply = std::move(reply)] {
                       Shell& s = shell();
                       // The command may have closed the window process (the tray's Quit ends
                       // the event loop only), or another may have taken its place.
                       if (s.windowSocket < 0 || s.windowProcesses != process) return;
                       if (!sendWindowMessage(s.windowSocket, reply)) closeWindowProcess();
                     });
                   });
  } else if (message.contains("quit")) {
    trayMenuChosen("quit");
  } else if (message.contains("hidden") && message["hidden"].is_number_integer()) {
    writeLog("shell: the window was closed; its web view is let go");
    s.toldWindowProblem.clear();  // it had shown
    // A show asked for after the window went is still to come from the same process; one driven
    // from outside keeps its process, whose inspector server the client is connected to.
    if (message["hidden"].get<int64_t>() == s.showsSent && !s.automation) closeWindowProcess();
  } else if (message.contains("chosen") && message["chosen"].is_number_integer()) {
    std::optional<std::string> path;
    if (message.contains("path") && message["path"].is_string()) path = message["path"].get<std::string>();
    s.dialogAnswers[message["chosen"].get<int64_t>()] = std::move(path);
  } else if (std::optional<double> zoom = zoomOf(message)) {
    s.zoom = *zoom;
  } else if (message.contains("problem") && message["problem"].is_string()) {
    noWindow(message["problem"].get<std::string>());
  }
}

gboolean onWindowSocket(gint, GIOCondition, gpointer) noexcept {
  Shell& s = shell();
  if (!s.windowMessages.readFrom(s.windowSocket)) {
    if (s.windowProblem.empty()) writeLog("shell: the window process ended");
    s.windowWatch = 0;
    closeWindowProcess();
    return G_SOURCE_REMOVE;
  }
  // Each message may close the socket, and with it this source.
  const int socket = s.windowSocket;
  while (s.windowSocket == socket) {
    std::optional<Json> message = s.windowMessages.next();
    if (!message) break;
    answerWindowMessage(*message);
  }
  return s.windowSocket == socket ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Starts the program again as the window process, with the other end of a socket pair as its
// descriptor 3 and the environment of this process (which names the inspector server, when the
// window is driven from outside). False when it cannot start.
bool startWindowProcess() {
  Shell& s = shell();
  if (!findModuleFile(kGtkModuleName)) {
    noWindow(std::string("the window module (") + kGtkModuleName + ") is missing");
    return false;
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    tellWindowProblem("no socket for the window process");
    return false;
  }
  // A window process that stops reading must not hold the tray's main loop for long.
  timeval limit{5, 0};
  ::setsockopt(ends[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::optional<std::filesystem::path> exe = executablePath();
  const std::string program = exe ? exe->string() : std::string("/proc/self/exe");
  const std::string argument = kWindowProcessArgument + std::to_string(kWindowSocketFd);
  std::vector<const char*> argv = {program.c_str(), argument.c_str()};
  if (s.automation) argv.push_back(kAutomationArgument);
  argv.push_back(nullptr);
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_take_fd(launcher, ends[1], kWindowSocketFd);
  GError* error = nullptr;
  // The launcher reaps the process when it ends; nothing here waits for it.
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  g_object_unref(launcher);  // closes this process's copy of the other end
  if (!child) {
    tellWindowProblem(std::string("the window process cannot start: ") + (error ? error->message : ""));
    if (error) g_error_free(error);
    ::close(ends[0]);
    return false;
  }
  g_object_unref(child);
  s.windowSocket = ends[0];
  ++s.windowProcesses;
  GSource* watch = g_unix_fd_source_new(ends[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  // A save dialog's answer comes while the main thread waits for it in a loop of its own, which
  // may have been entered from this very source.
  g_source_set_can_recurse(watch, TRUE);
  g_source_set_callback(watch, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(onWindowSocket)),
                        nullptr, nullptr);
  s.windowWatch = g_source_attach(watch, nullptr);
  g_source_unref(watch);
  return true;
}

}  // namespace

Result<void> windowCanAppear() {
  Shell& s = shell();
  std::string problem = s.windowProblem;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (problem.empty() && !findModuleFile(kGtkModuleName)) {
    problem = std::string("the window module (") + kGtkModuleName + ") is missing";
  } else if (problem.empty() && (!x11 || !*x11) && (!wayland || !*wayland)) {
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
  // A window that could not be shown is tried again at each request: the display may be back, or
  // the session come up since an autostart. Its reason is told once in a streak of failures.
  s.windowProblem.clear();
  auto sendShow = [&s] {
    return sendWindowMessage(s.windowSocket, Json{{"show", ++s.showsSent}, {"zoom", s.zoom}});
  };
  if (s.windowSocket >= 0 && sendShow()) return;
  // No window process yet, or one on its way out: a new one shows the window.
  closeWindowProcess();
  if (startWindowProcess() && !sendShow()) closeWindowProcess();
}

// The dialog runs in the window process, over the window. Until it is answered the main loop
// goes on here, so that the tray stays alive and the page's calls meanwhile are answered.
std::optional<std::string> chooseSavePath(const SaveDialogRequest& request) {
  Shell& s = shell();
  const int socket = s.windowSocket;
  if (socket < 0) return std::nullopt;
  const int64_t id = ++s.dialogsAsked;
  if (!sendWindowMessage(socket, Json{{"choose", id},
                                      {"title", request.title},
                                      {"name", request.suggestedName},
                                      {"filter", request.filterName},
                                      {"extension", request.extension}})) {
    return std::nullopt;
  }
  while (s.windowSocket == socket && !s.dialogAnswers.contains(id)) g_main_context_iteration(nullptr, TRUE);
  auto answer = s.dialogAnswers.find(id);
  if (answer == s.dialogAnswers.end()) return std::nullopt;
  std::optional<std::string> path = std::move(answer->second);
  s.dialogAnswers.erase(answer);
  return path;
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
