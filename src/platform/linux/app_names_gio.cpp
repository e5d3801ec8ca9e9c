#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/app_names.h"
#include "util/text.h"
#include "util/thread_annotations.h"

namespace lumora {
namespace {

// A name that was not found is looked for in a fresh list at most this often: programs get
// installed while this one runs, but the list is read from hundreds of files.
constexpr std::chrono::minutes kRefreshInterval{1};

// Programs that desktop entries start other programs with ("env FOO=1 app", "python3 tool.py").
// Their name says nothing about which application a window of theirs belongs to.
constexpr std::string_view kLaunchers[] = {"env", "sh", "bash", "flatpak", "snap", "wine"};
constexpr std::string_view kInterpreterPrefixes[] = {"python", "perl", "ruby", "java"};

bool isLauncher(std::string_view program) {
  for (std::string_view launcher : kLaunchers) {
    if (program == launcher) return true;
  }
  for (std::string_view prefix : kInterpreterPrefixes) {
    if (program.starts_with(prefix)) return true;
  }
  return false;
}

// The file name of the program that an entry's Exec line starts, read as the line's first word
// with its quotes, so that a folder with a space in its name stays part of it.
std::optional<std::string> programOf(GAppInfo* info) {
  if (!G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
  char* exec = g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(info), G_KEY_FILE_DESKTOP_KEY_EXEC);
  if (!exec) return std::nullopt;
  int count = 0;
  char** words = nullptr;
  std::optional<std::string> file;
  if (g_shell_parse_argv(exec, &count, &words, nullptr) && count > 0) {
    std::string_view program(words[0]);
    if (std::size_t slash = program.rfind('/'); slash != std::string_view::npos)
      program.remove_prefix(slash + 1);
    if (!program.empty()) file = std::string(program);
  }
  g_strfreev(words);
  g_free(exec);
  return file;
}

// How well an entry's key names an executable; the lowest rank wins. An entry's own id is the
// surest sign, its window class next, the program it starts last. Entries kept out of menus
// (helpers, handlers of a scheme) only count when no shown entry gives the key.
enum Rank { kById, kByWindowClass, kByProgram, kHiddenOffset };

struct Candidate {
  int rank = 0;
  std::string name;
};

// Lower-case executable names to application names.
using NameTable = std::unordered_map<std::string, Candidate>;

NameTable readNameTable() {
  NameTable table;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item; item = item->next) {
    GAppInfo* info = G_APP_INFO(item->data);
    const char* name = g_app_info_get_name(info);
    if (!name || !*name) continue;
    const int offset = g_app_info_should_show(info) ? 0 : kHiddenOffset;
    auto offer = [&](std::string_view key, int rank) {
      if (key.empty()) return;
      auto [place, added] = table.try_emplace(asciiLower(key), Candidate{rank + offset, name});
      if (!added && place->second.rank > rank + offset) place->second = Candidate{rank + offset, name};
    };
    if (const char* id = g_app_info_get_id(info)) {
      std::string_view stem(id);
      if (stem.ends_with(".desktop")) stem.remove_suffix(std::string_view(".desktop").size());
      offer(stem, kById);
    }
    if (G_IS_DESKTOP_APP_INFO(info)) {
      if (const char* windowClass = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info)))
        offer(windowClass, kByWindowClass);
    }
    if (std::optional<std::string> file = programOf(info); file && !isLauncher(*file))
      offer(*file, kByProgram);
  }
  g_list_free_full(all, g_object_unref);
  return table;
}

struct NameCache {
  Mutex mutex;
  bool read GUARDED_BY(mutex) = false;
  bool refreshing GUARDED_BY(mutex) = false;
  std::chrono::steady_clock::time_point readAt GUARDED_BY(mutex);
  NameTable table GUARDED_BY(mutex);
};

// Never destroyed: a refresh may still be running on its own thread when the program ends.
NameCache& nameCache() {
  static NameCache* cache = new NameCache;
  return *cache;
}

void refreshInBackground(NameCache& cache) REQUIRES(cache.mutex) {
  cache.refreshing = true;
  try {
    std::thread([&cache] {
      NameTable fresh = readNameTable();
      MutexLock lock(cache.mutex);
      cache.table = std::move(fresh);
      cache.readAt = std::chrono::steady_clock::now();
      cache.refreshing = false;
    }).detach();
  } catch (const std::system_error&) {
    cache.refreshing = false;  // no thread now; a later call tries again
  }
}

}  // namespace

std::optional<std::string> applicationDisplayName(std::string_view executable) {
  if (executable.empty()) return std::nullopt;
  NameCache& cache = nameCache();
  const std::string key = asciiLower(executable);
  MutexLock lock(cache.mutex);
  // The first call reads the list while it holds the lock, so that no caller sees a half-read
  // one; that happens once in the life of the program.
  if (!cache.read) {
    cache.table = readNameTable();
    cache.readAt = std::chrono::steady_clock::now();
    cache.read = true;
  }
  if (auto found = cache.table.find(key); found != cache.table.end()) return found->second.name;
  if (!cache.refreshing && std::chrono::steady_clock::now() - cache.readAt >= kRefreshInterval)
    refreshInBackground(cache);
  return std::nullopt;
}

}  // namespace lumora
