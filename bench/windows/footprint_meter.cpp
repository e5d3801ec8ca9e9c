// Measures programs running in the same Windows session, found by their executable names: the
// processor time each uses over a span, and its working set and private bytes at the end.
//
//   bench_footprint_meter.exe <seconds> <executable>...
//
// Prints one line per program: "<executable> working_set_kib=… private_kib=… cpu_ms=… cpu_percent=…",
// or "<executable> absent" for one that does not run when the span begins.

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

HANDLE openByName(const wchar_t* name) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  HANDLE found = nullptr;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found;
       more = ::Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name) == 0) {
      found = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
    }
  }
  ::CloseHandle(snapshot);
  return found;
}

// User and kernel time so far, in milliseconds.
double cpuMs(HANDLE process) {
  FILETIME created, ended, kernel, user;
  if (!::GetProcessTimes(process, &created, &ended, &kernel, &user)) return -1;
  auto ms = [](FILETIME time) {
    return static_cast<double>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime) /
           1e4;
  };
  return ms(kernel) + ms(user);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_footprint_meter <seconds> <executable>...\n");
    return 2;
  }
  const int seconds = _wtoi(argv[1]);
  std::vector<HANDLE> processes;
  std::vector<double> before;
  for (int i = 2; i < argc; ++i) {
    processes.push_back(openByName(argv[i]));
    before.push_back(processes.back() ? cpuMs(processes.back()) : 0);
  }
  const ULONGLONG start = ::GetTickCount64();
  ::Sleep(static_cast<DWORD>(seconds) * 1000);
  const double spanMs = static_cast<double>(::GetTickCount64() - start);
  for (int i = 2; i < argc; ++i) {
    HANDLE process = processes[i - 2];
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (!process || !::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                            sizeof memory)) {
      std::wprintf(L"%ls absent\n", argv[i]);
      continue;
    }
    const double used = cpuMs(process) - before[i - 2];
    std::wprintf(L"%ls working_set_kib=%llu private_kib=%llu cpu_ms=%.0f cpu_percent=%.3f\n", argv[i],
                 static_cast<unsigned long long>(memory.WorkingSetSize / 1024),
                 static_cast<unsigned long long>(memory.PrivateUsage / 1024), used, 100.0 * used / spanMs);
  }
  return 0;
}
