#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/records.h"

namespace lumora {

// The data directory: the user's data folder joined with the application id; nothing when the
// platform cannot tell where the user's data folder is.
std::optional<std::filesystem::path> resolveDataDir();

// The files of the data directory.
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kSyncFile = "sync.json";
inline constexpr std::string_view kAccountFile = "account.bin";
inline constexpr std::string_view kDaysFolder = "days";
inline constexpr std::string_view kLogFile = "lumora.log";

// Replaces `path` with `bytes` through the sibling "<name>.<ext>.tmp" (settings.json.tmp,
// account.bin.tmp), flushed before the rename. Returns false when the file was not replaced.
bool writeAtomically(const std::filesystem::path& path, std::string_view bytes);
// "settings.json" -> "settings.json.tmp".
std::filesystem::path temporaryPathFor(const std::filesystem::path& path);
// Reads a whole file; nothing when it is missing, not a regular file or unreadable.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);
// Renames a file that could not be parsed to "<name>.bad-<ms>" so that writing fresh content
// does not destroy it. Returns false when it could not be moved.
bool keepAside(const std::filesystem::path& path, int64_t nowMs);

// settings.json: nothing when missing, unreadable, malformed or without "deviceId".
std::optional<Settings> loadSettings(const std::filesystem::path& dataDir);
bool saveSettings(const std::filesystem::path& dataDir, const Settings& settings);
// sync.json: the defaults on any failure.
SyncState loadSyncState(const std::filesystem::path& syncPath);
bool saveSyncState(const std::filesystem::path& syncPath, const SyncState& sync);

}  // namespace lumora
