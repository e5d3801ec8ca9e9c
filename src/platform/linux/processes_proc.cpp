#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "platform/linux/command_line_name.h"
#include "platform/processes.h"

namespace lumora {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

// Reads a small file of /proc whole; nothing when it cannot be opened or read.
std::optional<std::string> readProcFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

std::optional<uint32_t> parsePid(std::string_view text) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// The parent process id from /proc/<pid>/stat. The command name in parentheses may itself hold
// spaces and parentheses, so the fields are counted from the last ")".
std::optional<uint32_t> parentOf(uint32_t pid) {
  std::optional<std::string> stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  // " S 1234 ..." : the state, then the parent id.
  std::size_t stateStart = rest.find_first_not_of(' ');
  if (stateStart == std::string_view::npos) return std::nullopt;
  std::size_t parentStart = rest.find_first_not_of(' ', rest.find(' ', stateStart));
  if (parentStart == std::string_view::npos) return std::nullopt;
  std::size_t parentEnd = rest.find(' ', parentStart);
  std::string_view field = rest.substr(parentStart, parentEnd - parentStart);
  uint32_t parent = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), parent);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return parent;
}

}  // namespace

std::optional<std::string> processImageName(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::string base = "/proc/" + std::to_string(pid);
  char target[4096];
  ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof target) {
    std::string_view path(target, static_cast<std::size_t>(length));
    // A program updated while it runs still runs its old, now deleted, file; it keeps its name.
    if (path.ends_with(kDeletedMark)) path.remove_suffix(kDeletedMark.size());
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!name.empty()) return std::string(name);
  }
  // The link cannot be read for processes of other users, for those that forbid inspection and
  // for kernel threads. The command line still names the program in full, where the kernel's
  // own command name is cut to 15 bytes and would never match a known executable.
  std::optional<std::string> commandLine = readProcFile(base + "/cmdline");
  if (!commandLine) return std::nullopt;
  return imageNameFromCommandLine(*commandLine);
}

std::optional<std::string> imageNameFromCommandLine(std::string_view commandLine) {
  std::string_view first = commandLine.substr(0, commandLine.find_first_of(std::string_view("\0 ", 2)));
  std::size_t slash = first.rfind('/');
  if (slash != std::string_view::npos) first.remove_prefix(slash + 1);
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

std::vector<ProcessEntry> processTable() {
  std::vector<ProcessEntry> table;
  DIR* proc = ::opendir("/proc");
  if (!proc) return table;
  while (const dirent* entry = ::readdir(proc)) {
    std::optional<uint32_t> pid = parsePid(entry->d_name);
    if (!pid) continue;
    std::optional<uint32_t> parent = parentOf(*pid);
    if (!parent) continue;  // the process ended meanwhile
    std::optional<std::string> name = processImageName(*pid);
    table.push_back(ProcessEntry{*pid, *parent, name.value_or("")});
  }
  ::closedir(proc);
  return table;
}

}  // namespace lumora
