#include <windows.h>

#include <tlhelp32.h>

#include "platform/processes.h"
#include "platform/windows/win32.h"

namespace lumora {
namespace {

using win32::UniqueHandle;

// The longest image path read, in UTF-16 units.
constexpr DWORD kMaxImagePath = 1024;

// The part of a path after its last backslash.
std::wstring_view fileNameOf(std::wstring_view path) {
  std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> processImageName(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  wchar_t path[kMaxImagePath];
  DWORD length = kMaxImagePath;
  if (!::QueryFullProcessImageNameW(process.get(), 0, path, &length) || length == 0) return std::nullopt;
  std::wstring_view name = fileNameOf(std::wstring_view(path, length));
  if (name.empty()) return std::nullopt;
  return win32::utf8FromWide(name);
}

std::vector<ProcessEntry> processTable() {
  std::vector<ProcessEntry> table;
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return table;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    table.push_back(ProcessEntry{static_cast<uint32_t>(entry.th32ProcessID),
                                 static_cast<uint32_t>(entry.th32ParentProcessID),
                                 win32::utf8FromWide(entry.szExeFile)});
    entry.dwSize = sizeof entry;
  }
  return table;
}

}  // namespace lumora
