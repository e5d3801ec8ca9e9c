#include "store/data_files.h"

#include <fstream>
#include <system_error>

#include "platform/files.h"
#include "platform/system.h"
#include "util/identity.h"
#include "util/path.h"

namespace lumora {

std::optional<std::filesystem::path> resolveDataDir() {
  std::optional<std::filesystem::path> root = userDataRoot();
  if (!root) return std::nullopt;
  return *root / pathFromUtf8(kAppId);
}

std::filesystem::path temporaryPathFor(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  return temporary;
}

bool writeAtomically(const std::filesystem::path& path, std::string_view bytes) {
  return replaceFile(path, temporaryPathFor(path), bytes);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return text;
}

bool keepAside(const std::filesystem::path& path, int64_t nowMs) {
  std::filesystem::path aside = path;
  aside += ".bad-" + std::to_string(nowMs);
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  return !error;
}

std::optional<Settings> loadSettings(const std::filesystem::path& dataDir) {
  std::optional<std::string> text = readWholeFile(dataDir / kSettingsFile);
  if (!text) return std::nullopt;
  std::optional<Json> json = parseJsonStrict(*text);
  if (!json) return std::nullopt;
  return settingsFromJson(*json);
}

bool saveSettings(const std::filesystem::path& dataDir, const Settings& settings) {
  return writeAtomically(dataDir / kSettingsFile, dumpPretty(settingsToJson(settings)));
}

SyncState loadSyncState(const std::filesystem::path& syncPath) {
  std::optional<std::string> text = readWholeFile(syncPath);
  if (!text) return {};
  std::optional<Json> json = parseJsonStrict(*text);
  if (!json) return {};
  return syncStateFromJson(*json).value_or(SyncState{});
}

bool saveSyncState(const std::filesystem::path& syncPath, const SyncState& sync) {
  return writeAtomically(syncPath, dumpCompact(syncStateToJson(sync)));
}

}  // namespace lumora
