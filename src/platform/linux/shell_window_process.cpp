// The window process: the program started again to show the main window, so that GTK, WebKitGTK
// and the graphics driver they map leave with it when the window is closed and the program goes
// back to the tray's size. It loads the window module and passes the page's bridge calls over a
// socket to the program that started it, which answers each by its number when it is done; the
// window goes on meanwhile. It ends when the
// program closes its end of the socket, which the program does once the window is closed, and
// which happens by itself when the program ends in any way.

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "platform/linux/program_module.h"
#include "platform/linux/shell_gtk_module.h"
#include "platform/linux/shell_runtime.h"
#include "platform/linux/window_channel.h"
#include "platform/page_bridge.h"
#include "platform/save_dialog.h"
#include "platform/shell.h"
#include "util/identity.h"

namespace lumora {
namespace {

struct WindowProcess {
  int socket = -1;
  WindowMessageReader reader;
  GMainLoop* loop = nullptr;
  const GtkModuleApi* api = nullptr;
  GtkModuleHost host;
  std::optional<RgbaImage> icon;
  int64_t lastShow = 0;  // the number of the last show the program asked for
  int64_t nextCall = 1;
  // The page's calls the program has not answered yet, by their number.
  std::map<int64_t, std::function<void(Result<std::string>)>> calls;
};

WindowProcess& process() {
  static WindowProcess instance;
  return instance;
}

void programGone() {
  if (process().loop) g_main_loop_quit(process().loop);
}

// Runs the save dialog the program asks for, while the bridge call that asked for it waits, and
// tells the program what the user chose. The page's calls meanwhile go on being answered.
void chooseSavePath(const Json& message) {
  WindowProcess& p = process();
  SaveDialogRequest request;
  request.title = message.value("title", std::string());
  request.suggestedName = message.value("name", std::string());
  request.filterName = message.value("filter", std::string());
  request.extension = message.value("extension", std::string());
  std::optional<std::string> path = p.api->chooseSavePath(&request);
  Json answer = {{"chosen", message["choose"]}};
  if (path) answer["path"] = *path;
  if (!sendWindowMessage(p.socket, answer)) programGone();
}

// The program's answer to a call of the page.
void answerCall(const Json& message) {
  WindowProcess& p = process();
  auto call = p.calls.find(message["reply"].get<int64_t>());
  if (call == p.calls.end()) return;
  std::function<void(Result<std::string>)> answer = std::move(call->second);
  p.calls.erase(call);
  if (message.contains("result") && message["result"].is_string()) {
    answer(message["result"].get<std::string>());
  } else {
    answer(failure(message.value("error", std::string("no reply"))));
  }
}

// The dialog spins a main loop of its own until the user has chosen; it runs outside the socket's
// handler, so that the program's replies go on reaching the page meanwhile.
gboolean onChooseLater(gpointer data) noexcept {
  chooseSavePath(*static_cast<const Json*>(data));
  return G_SOURCE_REMOVE;
}

void handle(const Json& message) {
  WindowProcess& p = process();
  if (message.contains("reply") && message["reply"].is_number_integer()) {
    answerCall(message);
  } else if (message.contains("show") && message["show"].is_number_integer()) {
    p.lastShow = message["show"].get<int64_t>();
    if (std::optional<double> zoom = zoomOf(message)) p.api->setZoom(*zoom);
    p.api->showWindow(p.icon ? &*p.icon : nullptr);
  } else if (message.contains("choose") && message["choose"].is_number_integer()) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, onChooseLater, new Json(message),
                    [](gpointer data) noexcept { delete static_cast<Json*>(data); });
  }
}

gboolean onSocketReadable(gint, GIOCondition, gpointer) noexcept {
  WindowProcess& p = process();
  if (!p.reader.readFrom(p.socket)) {
    programGone();
    return G_SOURCE_REMOVE;
  }
  while (std::optional<Json> message = p.reader.next()) handle(*message);
  return G_SOURCE_CONTINUE;
}

// The page's bridge call, passed to the program under a number of this process's own; `answer`
// runs when the program's reply with that number comes. The message is read here, by the reader
// WebView2's messages go through, and its reply written here too.
void invokeInProgram(const std::string& text, std::function<void(const std::string&)> answer) {
  WindowProcess& p = process();
  BridgeMessage message = parseBridgeMessage(text);
  const int64_t pageId = message.id.value_or(0);
  if (!message.call) return answer(bridgeReply(pageId, failure(message.error)));
  const int64_t id = p.nextCall++;
  Json call = {{"invoke", id}, {"name", message.call->name}, {"args", dumpCompact(message.call->args)}};
  if (!sendWindowMessage(p.socket, call)) {
    answer(bridgeReply(pageId, failure("the program is gone")));
    programGone();
    return;
  }
  p.calls.emplace(id, [pageId, answer = std::move(answer)](Result<std::string> result) {
    // The result is JSON text already; it goes into the reply as it is.
    answer(result ? "{\"id\":" + std::to_string(pageId) + ",\"result\":" + *result + "}"
                  : bridgeReply(pageId, failure(result.error())));
  });
}

int tellProblem(const std::string& problem) {
  sendWindowMessage(process().socket, Json{{"problem", problem}});
  return 1;
}

}  // namespace

int runWindowProcess(int socket, const std::vector<std::string>& args) {
  WindowProcess& p = process();
  p.socket = socket;
  struct stat status {};
  if (::fstat(socket, &status) != 0 || !S_ISSOCK(status.st_mode)) {
    std::fprintf(stderr, "Lumora: %s is started by the program itself\n", kWindowProcessArgument);
    return 2;
  }
  // The web view's own processes must not hold the program's line open.
  ::fcntl(socket, F_SETFD, FD_CLOEXEC);
  const bool automation = decideAutomation(args);

  auto entry =
      reinterpret_cast<const GtkModuleApi* (*)()>(loadModuleEntry(kGtkModuleName, "lumora_gtk_module_api"));
  if (!entry)
    return tellProblem(std::string("the window module (") + kGtkModuleName +
                       ") is missing or cannot be loaded");
  p.api = entry();
  p.host.invoke = invokeInProgram;
  p.host.quitRequested = [] { sendWindowMessage(process().socket, Json{{"quit", true}}); };
  p.host.windowReleased = [] {
    if (!sendWindowMessage(process().socket, Json{{"hidden", process().lastShow}})) programGone();
  };
  p.host.zoomChanged = [](double level) {
    if (!sendWindowMessage(process().socket, Json{{"zoom", level}})) programGone();
  };
  p.host.resource = [](const std::string& name) { return builtInFile(name); };
  p.host.pageFile = [](const std::string& uri) -> std::optional<PageFile> {
    std::optional<std::string> name = pageFileOf(kWebKitPageOrigin, uri);
    std::string bytes = name ? builtInFile(*name) : std::string();
    if (bytes.empty()) return std::nullopt;
    return PageFile{std::move(bytes), std::string(pageFileType(*name))};
  };
  p.host.navigation = [](const std::string& uri) { return decideNavigation(kWebKitPageOrigin, uri); };
  p.host.pageAddress = pageAddress(kWebKitPageOrigin);
  p.host.automation = automation;
  p.host.applicationName = kProductName;
  p.host.applicationVersion = LUMORA_VERSION;
  if (!p.api->start(&p.host)) return tellProblem("no display");
  p.icon = applicationIcon();

  p.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onSocketReadable, nullptr);
  g_main_loop_run(p.loop);
  // Nothing the toolkit holds needs tearing down: the process ends here.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace lumora
