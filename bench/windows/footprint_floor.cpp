// The floor of what recording costs on Windows: a program that does only what a tick of the
// collector must ask the system, every two seconds: the window in front, its title, its process
// and that process's executable, and the time of the last input. bench/windows_footprint.sh runs
// it beside Lumora.exe and compares the two.

#include <windows.h>

int wmain() {
  for (;;) {
    ::Sleep(2000);
    HWND front = ::GetForegroundWindow();
    wchar_t title[512];
    ::GetWindowTextW(front, title, 512);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(front, &pid);
    if (HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
      wchar_t path[1024];
      DWORD length = 1024;
      ::QueryFullProcessImageNameW(process, 0, path, &length);
      ::CloseHandle(process);
    }
    LASTINPUTINFO input{};
    input.cbSize = sizeof input;
    ::GetLastInputInfo(&input);
  }
}
