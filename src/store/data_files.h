#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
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

// Every operation below does its file work through `files` (platform/files.h).

// Replaces `path` with `bytes` through a temporary sibling of its own, made fresh and
// exclusively ("settings.json.<16 hex digits>.tmp", readable by the user alone) and flushed to
// the disk before the rename. The error says why the file was not replaced; the log says so too,
// once until a write of that file succeeds again.
[[nodiscard]] Result<void> writeAtomically(Files& files, const std::filesystem::path& path,
                                           std::string_view bytes);
// Removes what replacements cut short left in `dir` (not below it): entries whose names end in
// ".tmp" that are files, links or empty directories, last changed at least `minAge` ago. A
// directory with something in it is left alone, as is an entry that cannot be removed. Fails
// when `dir` exists and cannot be listed; a missing one has nothing to remove.
[[nodiscard]] Result<void> removeStaleTemporaries(Files& files, const std::filesystem::path& dir,
                                                  std::chrono::seconds minAge);
// Reads a whole file; nothing when it is missing, not a regular file or unreadable.
std::optional<std::string> readWholeFile(Files& files, const std::filesystem::path& path);
// Renames a file that could not be parsed to "<name>.bad-<ms>" so that writing fresh content
// does not destroy it, and makes what was kept readable by the user alone. The error says why it
// could not be moved; one that stays readable by others is logged, since it is kept all the same.
[[nodiscard]] Result<void> keepAside(Files& files, const std::filesystem::path& path, int64_t nowMs);

// settings.json: nothing when missing, unreadable, malformed or without "deviceId".
std::optional<Settings> loadSettings(Files& files, const std::filesystem::path& dataDir);
// settings.json as start-up reads it, telling a file that is damaged (it cannot be parsed as
// settings, or is not a regular file) from one that cannot be read now (permissions, an I/O
// error), which the program must leave as it is.
struct SettingsRead {
  enum class Status { kLoaded, kMissing, kDamaged, kUnreadable };
  Status status = Status::kMissing;
  Settings settings;    // when loaded
  std::string problem;  // when damaged or unreadable
};
SettingsRead readSettings(Files& files, const std::filesystem::path& dataDir);
// The error says why the file could not be written (as the log does).
[[nodiscard]] Result<void> saveSettings(Files& files, const std::filesystem::path& dataDir,
                                        const Settings& settings);
// sync.json: the defaults on any failure.
SyncState loadSyncState(Files& files, const std::filesystem::path& syncPath);
// sync.json as start-up reads it: the defaults when it is missing, nothing when something is
// there that cannot be read as a sync state.
std::optional<SyncState> readSyncState(Files& files, const std::filesystem::path& syncPath);
// Replaces sync.json with the compact form of `sync`; the error says why it could not be written.
[[nodiscard]] Result<void> saveSyncState(Files& files, const std::filesystem::path& syncPath,
                                         const SyncState& sync);
// Whether a file can be made in `dir` now: one is written beside the rest and removed again. The
// error says why not.
[[nodiscard]] Result<void> checkWritable(Files& files, const std::filesystem::path& dir);

}  // namespace lumora
