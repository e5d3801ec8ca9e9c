#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/records.h"
#include "util/result.h"

namespace lumora {

// The data directory: the user's data folder joined with the application id; nothing when the
// platform cannot tell where the user's data folder is.
std::optional<std::filesystem::path> resolveDataDir();

// The files of the data directory.
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kSyncFile = "sync.json";
inline constexpr std::string_view kAccountFile = "account.bin";
inline constexpr std::string_view kDaysFolder = "days";
inline constexpr std::string_view kBrowserFolder = "browser";  // the relay's tab state files
inline constexpr std::string_view kLogFile = "lumora.log";

// Replaces `path` with `bytes` through a temporary sibling of its own, made fresh and
// exclusively ("settings.json.<16 hex digits>.tmp", readable by the user alone) and flushed to
// the disk before the rename (platform/files.h). Returns false when the file was not replaced;
// the log then says why, once until a write of that file succeeds again.
[[nodiscard]] bool writeAtomically(const std::filesystem::path& path, std::string_view bytes);
// The same, with the reason when the file was not replaced.
Result<void> writeAtomicallyExplained(const std::filesystem::path& path, std::string_view bytes);
// Removes what replacements cut short left in `dir` (not below it): entries whose names end in
// ".tmp" that are files, links or empty directories, last changed at least `minAge` ago. A
// directory with something in it is left alone.
void removeStaleTemporaries(const std::filesystem::path& dir, std::chrono::seconds minAge);
// Reads a whole file; nothing when it is missing, not a regular file or unreadable.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);
// Renames a file that could not be parsed to "<name>.bad-<ms>" so that writing fresh content
// does not destroy it, and makes what was kept readable by the user alone. Returns false when it
// could not be moved.
[[nodiscard]] bool keepAside(const std::filesystem::path& path, int64_t nowMs);

// settings.json: nothing when missing, unreadable, malformed or without "deviceId".
std::optional<Settings> loadSettings(const std::filesystem::path& dataDir);
// settings.json as start-up reads it, telling a file that is damaged (it cannot be parsed as
// settings, or is not a regular file) from one that cannot be read now (permissions, an I/O
// error), which the program must leave as it is.
struct SettingsRead {
  enum class Status { kLoaded, kMissing, kDamaged, kUnreadable };
  Status status = Status::kMissing;
  Settings settings;    // when loaded
  std::string problem;  // when damaged or unreadable
};
SettingsRead readSettings(const std::filesystem::path& dataDir);
// The error says why the file could not be written (as the log does).
Result<void> saveSettings(const std::filesystem::path& dataDir, const Settings& settings);
// sync.json: the defaults on any failure.
SyncState loadSyncState(const std::filesystem::path& syncPath);
// sync.json as start-up reads it: the defaults when it is missing, nothing when something is
// there that cannot be read as a sync state.
std::optional<SyncState> readSyncState(const std::filesystem::path& syncPath);
// Replaces sync.json with the compact form of `sync`; the error says why it could not be written.
[[nodiscard]] Result<void> saveSyncState(const std::filesystem::path& syncPath, const SyncState& sync);
// Whether a file can be made in `dir` now: one is written beside the rest and removed again. The
// error says why not.
Result<void> checkWritable(const std::filesystem::path& dir);

}  // namespace lumora
