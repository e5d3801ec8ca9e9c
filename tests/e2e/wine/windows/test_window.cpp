// A small Windows program for the end-to-end run under Wine. Copied under the names of the
// applications it plays, it has two uses:
//
//   <name>.exe show <seconds> <title>   shows a window with that title in front for that long,
//                                       moving the mouse now and then so that the user counts as
//                                       present, then closes it and ends
//   <name>.exe open <address>           the desktop's browser: appends the address it was given
//                                       to the file LUMORA_TEST_OPENED and ends
//   <name>.exe start <program> <args>   starts the program with APPDATA set to LUMORA_TEST_APPDATA
//                                       and waits for it: Wine sets APPDATA to the prefix's own
//                                       folder in every process it starts from the outside
//   <name>.exe frame <seconds> <title>  shows a window of the class "lumora.test.frame" with that
//                                       title for that long, as the frame host of Store
//                                       applications does (copied as ApplicationFrameHost.exe)
//   <name>.exe hosted <seconds> <title> puts a child window of its own into the window with that
//                                       title for that long, as a Store application does
//   <name>.exe shown <class>            waits up to 30 s until exactly one window of that class is
//                                       visible
//   <name>.exe close <class>            closes the window of that class as its close box does and
//                                       waits up to 30 s until no visible window of the class is left
//   <name>.exe tray <class>             whether the window of that class has its icon (id 1) in
//                                       the notification area, which refuses to change an icon it
//                                       does not hold

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// A window of a class of this program's own, at 40, 40 (the child of `parent` at 0, 0).
HWND makeWindow(const wchar_t* className, const wchar_t* title, DWORD style, HWND parent = nullptr) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className;
  if (!::RegisterClassW(&windowClass)) return nullptr;
  const int at = parent ? 0 : 40;
  return ::CreateWindowExW(0, className, title, style, at, at, 480, 320, parent, nullptr,
                           windowClass.hInstance, nullptr);
}

void nudgeMouse(int step) {
  INPUT move{};
  move.type = INPUT_MOUSE;
  move.mi.dx = step % 2 ? 3 : -3;
  move.mi.dwFlags = MOUSEEVENTF_MOVE;
  ::SendInput(1, &move, sizeof move);
}

int show(int seconds, const wchar_t* title) {
  HWND window = makeWindow(L"lumora.test.window", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  if (!window) return 2;
  ::SetForegroundWindow(window);
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  int step = 0;
  for (ULONGLONG now = ::GetTickCount64(); now < end; now = ::GetTickCount64()) {
    // Once a second: keep the window in front and the user present.
    if (::GetForegroundWindow() != window) ::SetForegroundWindow(window);
    nudgeMouse(++step);
    const DWORD wait = static_cast<DWORD>(end - now < 1000 ? end - now : 1000);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
  ::DestroyWindow(window);
  return 0;
}

// Keeps the process's windows answering for `seconds`.
void serve(int seconds) {
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  for (ULONGLONG now = ::GetTickCount64(); now < end; now = ::GetTickCount64()) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now < 200 ? end - now : 200),
                                QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
}

int frame(int seconds, const wchar_t* title) {
  if (!makeWindow(L"lumora.test.frame", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE)) return 2;
  serve(seconds);
  return 0;
}

int hosted(int seconds, const wchar_t* title) {
  HWND parent = nullptr;
  for (int i = 0; i < 200 && !parent; ++i) {
    parent = ::FindWindowW(nullptr, title);
    if (!parent) ::Sleep(50);
  }
  if (!parent) return 2;
  if (!makeWindow(L"lumora.test.hosted", L"", WS_CHILD | WS_VISIBLE, parent)) return 2;
  serve(seconds);
  return 0;
}

int open(const wchar_t* address) {
  wchar_t file[MAX_PATH];
  DWORD length = ::GetEnvironmentVariableW(L"LUMORA_TEST_OPENED", file, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  FILE* out = _wfopen(file, L"ab");
  if (!out) return 2;
  int size = ::WideCharToMultiByte(CP_UTF8, 0, address, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, address, -1, utf8.data(), size, nullptr, nullptr);
  std::fprintf(out, "%s\n", utf8.c_str());
  std::fclose(out);
  return 0;
}

int start(int argc, wchar_t** argv) {
  wchar_t appData[MAX_PATH];
  DWORD length = ::GetEnvironmentVariableW(L"LUMORA_TEST_APPDATA", appData, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  ::SetEnvironmentVariableW(L"APPDATA", appData);
  std::wstring line;
  for (int i = 2; i < argc; ++i) {
    if (!line.empty()) line += L' ';
    line += L'"';
    line += argv[i];
    line += L'"';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return 2;
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 2;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

int visibleWindowsOf(const wchar_t* windowClass) {
  int count = 0;
  for (HWND window = ::FindWindowExW(nullptr, nullptr, windowClass, nullptr); window;
       window = ::FindWindowExW(nullptr, window, windowClass, nullptr)) {
    if (::IsWindowVisible(window)) ++count;
  }
  return count;
}

// Waits up to 30 s until `wanted` windows of the class are visible.
int waitFor(const wchar_t* windowClass, int wanted) {
  for (int i = 0; i < 600; ++i) {
    if (visibleWindowsOf(windowClass) == wanted) return 0;
    ::Sleep(50);
  }
  return 1;
}

int close(const wchar_t* windowClass) {
  HWND window = ::FindWindowW(windowClass, nullptr);
  if (!window) return 2;
  ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  return waitFor(windowClass, 0);
}

int tray(const wchar_t* windowClass) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = ::FindWindowW(windowClass, nullptr);
  data.uID = 1;
  if (!data.hWnd) return 2;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wcscmp(argv[1], L"show") == 0) return show(_wtoi(argv[2]), argv[3]);
  if (argc == 3 && std::wcscmp(argv[1], L"open") == 0) return open(argv[2]);
  if (argc >= 3 && std::wcscmp(argv[1], L"start") == 0) return start(argc, argv);
  if (argc == 4 && std::wcscmp(argv[1], L"frame") == 0) return frame(_wtoi(argv[2]), argv[3]);
  if (argc == 4 && std::wcscmp(argv[1], L"hosted") == 0) return hosted(_wtoi(argv[2]), argv[3]);
  if (argc == 3 && std::wcscmp(argv[1], L"shown") == 0) return waitFor(argv[2], 1);
  if (argc == 3 && std::wcscmp(argv[1], L"close") == 0) return close(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"tray") == 0) return tray(argv[2]);
  std::fprintf(
      stderr,
      "usage: show <seconds> <title> | open <address> | start <program> <args> | frame <seconds> <title> | "
      "hosted <seconds> <title> | shown <class> | close <class> | tray <class>\n");
  return 2;
}
