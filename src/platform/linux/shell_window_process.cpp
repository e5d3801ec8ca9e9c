// The window process: the program started again to show the main window, so that GTK, WebKitGTK
// and the graphics driver they map leave with it when the window is closed and the program goes
// back to the tray's size. It loads the window module and passes the page's bridge calls over a
// socket to the program that started it, which answers them on its main loop. It ends when the
// program closes its end of the socket, which the program does once the window is closed, and
// which happens by itself when the program ends in any way.

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string>

#include "platform/linux/program_module.h"
#include "platform/linux/shell_gtk_module.h"
#include "platform/linux/shell_runtime.h"
#include "platform/linux/window_channel.h"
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
  // Messages that came while a bridge call waited for its reply, handled once it has returned.
  std::deque<Json> waiting;
  guint waitingSource = 0;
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

void handle(const Json& message) {
  WindowProcess& p = process();
  if (message.contains("show") && message["show"].is_number_integer()) {
    p.lastShow = message["show"].get<int64_t>();
    p.api->showWindow(p.icon ? &*p.icon : nullptr);
  } else if (message.contains("choose") && message["choose"].is_number_integer()) {
    chooseSavePath(message);
  }
}

gboolean onWaitingMessages(gpointer) noexcept {
  WindowProcess& p = process();
  p.waitingSource = 0;
  while (!p.waiting.empty()) {
    Json message = std::move(p.waiting.front());
    p.waiting.pop_front();
    handle(message);
  }
  return G_SOURCE_REMOVE;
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

// The page's bridge call, answered by the program. The page waits for its reply in any case, so
// this process waits for it too, keeping whatever else arrives meanwhile for later.
Result<std::string> invokeInProgram(const std::string& name, const std::string& argsJson) {
  WindowProcess& p = process();
  const int64_t id = p.nextCall++;
  if (!sendWindowMessage(p.socket, Json{{"invoke", id}, {"name", name}, {"args", argsJson}})) {
    programGone();
    return failure("the program is gone");
  }
  for (;;) {
    while (std::optional<Json> message = p.reader.next()) {
      // The program asks for the save dialog while it answers this very call.
      if (message->contains("choose")) {
        handle(*message);
        continue;
      }
      const Json* reply = message->contains("reply") ? &(*message)["reply"] : nullptr;
      if (!reply || !reply->is_number_integer()) {
        p.waiting.push_back(std::move(*message));
        if (!p.waitingSource) p.waitingSource = g_idle_add(onWaitingMessages, nullptr);
        continue;
      }
      if (reply->get<int64_t>() != id) continue;
      if (message->contains("result") && (*message)["result"].is_string())
        return (*message)["result"].get<std::string>();
      return failure(message->value("error", std::string("no reply")));
    }
    pollfd readable{p.socket, POLLIN, 0};
    if (::poll(&readable, 1, -1) < 0 && errno == EINTR) continue;
    if (!p.reader.readFrom(p.socket)) {
      programGone();
      return failure("the program is gone");
    }
  }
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
  p.host.resource = [](const std::string& name) { return builtInFile(name); };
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
