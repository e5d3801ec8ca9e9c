// The application shell on Windows: a message loop on the main thread around one hidden window,
// which carries work posted from other threads, the hand-over from a second start, the console's
// control events, the end of the user's session and the tray icon's events. A named mutex makes
// the first start the only one that runs.
//
// The window is a top-level window that is never shown rather than a message-only one: the system
// sends the end of the session (WM_QUERYENDSESSION, WM_ENDSESSION) and Explorer's restart
// (TaskbarCreated) to top-level windows only, and a popup menu needs a window that can be brought
// to the foreground.

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <utility>

#include "platform/log.h"
#include "platform/shell.h"
#include "platform/windows/shell_runtime.h"
#include "platform/windows/termination.h"
#include "platform/windows/win32.h"
#include "util/thread_annotations.h"

namespace lumora {
namespace {

using win32::UniqueHandle;

// One instance per user session: the "Local\" namespace is the session's own.
constexpr wchar_t kInstanceMutex[] = L"Local\\app.lumora.desktop";
constexpr wchar_t kWindowClass[] = L"app.lumora.desktop.shell";

constexpr UINT kRunWorkMessage = WM_APP + 1;
constexpr UINT kShowWindowMessage = WM_APP + 2;
constexpr UINT kEndMessage = WM_APP + 3;

struct Shell {
  ShellHandlers handlers;
  bool primary = false;
  bool ending = false;
  int exitCode = 0;
  std::atomic<HWND> window{nullptr};
  UniqueHandle instanceMutex;

  Mutex workMutex;
  std::deque<std::function<void()>> work GUARDED_BY(workMutex);
};

Shell& shell() {
  static Shell instance;
  return instance;
}

bool hasHiddenArgument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--hidden") return true;
  }
  return false;
}

void runPostedWork() {
  Shell& s = shell();
  for (;;) {
    std::function<void()> next;
    {
      MutexLock lock(s.workMutex);
      if (s.work.empty()) return;
      next = std::move(s.work.front());
      s.work.pop_front();
    }
    next();
  }
}

// Explorer broadcasts this message when it has started again; icons it showed are gone.
UINT taskbarCreatedMessage() {
  static const UINT message = ::RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

LRESULT CALLBACK shellWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  switch (message) {
    case kRunWorkMessage:
      runPostedWork();
      return 0;
    case kShowWindowMessage:
      showMainWindow();
      return 0;
    case kEndMessage:
      win32::requestEnd();
      return 0;
    case win32::kTrayMessage:
      win32::trayNotification(wParam, lParam);
      return 0;
    case WM_QUERYENDSESSION:
      // Another program may still refuse the end, so nothing ends here; the answer lets it go on.
      return TRUE;
    case WM_ENDSESSION:
      // The system ends the process soon after this message has been answered: what must survive
      // is stored before the answer, not later in the message loop.
      if (wParam) win32::requestEnd();
      return 0;
    default:
      if (message == taskbarCreatedMessage() && message != 0) {
        win32::trayShellRestarted();
        return 0;
      }
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// Called by the system on a thread of its own for Ctrl+C, the console closed, sign-off, shutdown.
void onTerminationRequest() {
  HWND window = shell().window.load();
  if (window) ::PostMessageW(window, kEndMessage, 0, 0);
}

Result<HWND> createShellWindow() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = shellWindowProc;
  windowClass.hInstance = win32::programInstance();
  windowClass.lpszClassName = kWindowClass;
  // A shell run before in this process (the tests run several) left the class registered.
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return failure(win32::lastErrorText("RegisterClassExW"));
  }
  taskbarCreatedMessage();
  // A tool window stays out of the taskbar and the Alt+Tab list even if something showed it.
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Lumora", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, win32::programInstance(), nullptr);
  if (!window) return failure(win32::lastErrorText("CreateWindowExW"));
  return window;
}

// How long a later start waits for the first one's window: the first takes the mutex a moment
// before it makes the window, and a start in that moment would otherwise find no one to hand to.
constexpr DWORD kHandOverWaitMs = 10000;
constexpr DWORD kHandOverPollMs = 25;

// A later start of the program: the first one keeps the only collector on the data files, and
// shows its window unless this start was given "--hidden".
void handOver(bool hidden) {
  if (hidden) return;
  HWND first = ::FindWindowW(kWindowClass, nullptr);
  for (ULONGLONG until = ::GetTickCount64() + kHandOverWaitMs; !first && ::GetTickCount64() < until;) {
    ::Sleep(kHandOverPollMs);
    first = ::FindWindowW(kWindowClass, nullptr);
  }
  if (!first) return;
  // The system lets only the program the user just started bring a window to the front; this one
  // passes that right on to the first instance.
  DWORD firstPid = 0;
  ::GetWindowThreadProcessId(first, &firstPid);
  if (firstPid != 0) ::AllowSetForegroundWindow(firstPid);
  ::PostMessageW(first, kShowWindowMessage, 0, 0);
}

int runMessageLoop() {
  MSG message;
  for (;;) {
    BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got < 0) return 1;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace

namespace win32 {

HWND shellWindow() { return shell().window.load(); }

HINSTANCE programInstance() { return ::GetModuleHandleW(nullptr); }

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

void trayMenuChosen(std::string_view id) {
  if (shell().handlers.menuChosen) shell().handlers.menuChosen(id);
}

void trayIconActivated() { showMainWindow(); }

void invokeCommand(std::string_view name, const Json& args, BridgeReply reply) {
  if (!shell().handlers.invoke) return reply(failure("no commands"));
  shell().handlers.invoke(name, args, std::move(reply));
}

}  // namespace win32

int runShell(const std::vector<std::string>& args, ShellHandlers handlers) {
  Shell& s = shell();
  s.handlers = std::move(handlers);
  s.ending = false;
  s.exitCode = 0;
  // The shell's verbs, the image decoder and the web view all want a single-threaded apartment
  // on the thread that shows the window.
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  s.instanceMutex.reset(::CreateMutexW(nullptr, FALSE, kInstanceMutex));
  if (s.instanceMutex && ::GetLastError() == ERROR_ALREADY_EXISTS) {
    handOver(hasHiddenArgument(args));
    return 0;
  }
  // Without the mutex nothing can be handed over, and the program runs on its own.

  Result<HWND> window = createShellWindow();
  if (!window) {
    std::fprintf(stderr, "Lumora failed to start: %s\n", window.error().c_str());
    return 1;
  }
  s.window.store(*window);
  s.primary = true;
  win32::setTerminationListener(onTerminationRequest);
  // Work posted before the window existed waits in the queue; this message runs it.
  ::PostMessageW(*window, kRunWorkMessage, 0, 0);

  Result<void> started = s.handlers.setup ? s.handlers.setup() : Result<void>{};
  if (!started) {
    std::fprintf(stderr, "Lumora failed to start: %s\n", started.error().c_str());
    writeLog("Lumora failed to start: " + started.error());
    win32::removeTray();
    return 1;
  }
  runMessageLoop();
  win32::setTerminationListener(nullptr);
  win32::terminationHandled();
  win32::removeTray();
  // The program is ending; a start from now on may be the first instance.
  s.window.store(nullptr);
  ::DestroyWindow(*window);
  s.instanceMutex.reset();
  return s.exitCode;
}

bool isPrimaryInstance() { return shell().primary; }

// The window lives in the program's own process here: no start asks for a window process.
int runWindowProcess(int, const std::vector<std::string>&) { return 2; }

void quitShell(int code) {
  shell().exitCode = code;
  ::PostQuitMessage(code);
}

void runOnMainThread(std::function<void()> work) {
  Shell& s = shell();
  {
    MutexLock lock(s.workMutex);
    s.work.push_back(std::move(work));
  }
  // A message that cannot be posted (a full queue) leaves the work for the next one that can.
  HWND window = s.window.load();
  if (window) ::PostMessageW(window, kRunWorkMessage, 0, 0);
}

}  // namespace lumora
