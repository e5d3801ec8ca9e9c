#include "store/data_files.h"

#include <fstream>
#include <set>
#include <system_error>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/system.h"
#include "util/identity.h"
#include "util/path.h"
#include "util/thread_annotations.h"

namespace lumora {

std::optional<std::filesystem::path> resolveDataDir() {
  std::optional<std::filesystem::path> root = userDataRoot();
  if (!root) return std::nullopt;
  return *root / pathFromUtf8(kAppId);
}

namespace {

// The files whose last write failed. A file that cannot be written is written again at every
// change (the segment checkpoint once a minute), so its failure is logged when it begins, not
// at every attempt.
class FailingWrites {
 public:
  // True when the file was not failing before.
  bool begins(const std::filesystem::path& path) {
    MutexLock lock(mutex_);
    return paths_.insert(path).second;
  }
  void ended(const std::filesystem::path& path) {
    MutexLock lock(mutex_);
    paths_.erase(path);
  }

 private:
  Mutex mutex_;
  std::set<std::filesystem::path> paths_ GUARDED_BY(mutex_);
};

FailingWrites& failingWrites() {
  static FailingWrites writes;
  return writes;
}

Result<void> replaceLogged(const std::filesystem::path& path, std::string_view bytes) {
  Result<void> written = replaceFile(path, bytes);
  if (written) {
    failingWrites().ended(path);
  } else if (failingWrites().begins(path)) {
    writeLog("files: cannot write " + pathToUtf8(path) + " (" + written.error() + ")");
  }
  return written;
}

}  // namespace

bool writeAtomically(const std::filesystem::path& path, std::string_view bytes) {
  return replaceLogged(path, bytes).has_value();
}

Result<void> writeAtomicallyExplained(const std::filesystem::path& path, std::string_view bytes) {
  return replaceLogged(path, bytes);
}

Result<void> checkWritable(const std::filesystem::path& dir) {
  // The name ends in ".tmp", so that start-up sweeps it away should the program end right here.
  const std::filesystem::path probe = dir / "write-check.tmp";
  Result<void> written = replaceFile(probe, "", Durability::kCached);
  std::error_code error;
  std::filesystem::remove(probe, error);
  if (!written) return failure("cannot write in " + pathToUtf8(dir) + " (" + written.error() + ")");
  return {};
}

void removeStaleTemporaries(const std::filesystem::path& dir, std::chrono::seconds minAge) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return;
  const auto before = std::filesystem::file_time_type::clock::now() - minAge;
  for (const std::filesystem::directory_entry& entry : entries) {
    if (!pathToUtf8(entry.path().filename()).ends_with(".tmp")) continue;
    std::filesystem::file_status status = entry.symlink_status(error);
    if (error) continue;
    // A link is removed without a look at what it names; removing it never touches that.
    if (!std::filesystem::is_symlink(status)) {
      std::filesystem::file_time_type changed = std::filesystem::last_write_time(entry.path(), error);
      if (error || changed > before) continue;
    }
    // Fails for a directory that holds something, which then stays as it is.
    std::filesystem::remove(entry.path(), error);
  }
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  FileRead read = readRegularFile(path);
  if (read.status != FileRead::Status::kRead) return std::nullopt;
  return std::move(read.bytes);
}

bool keepAside(const std::filesystem::path& path, int64_t nowMs) {
  std::filesystem::path aside = path;
  aside += ".bad-" + std::to_string(nowMs);
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  if (error) return false;
  // What is kept holds titles and pages like the file it was: the user's alone.
  restrictToUser(aside);
  return true;
}

std::optional<Settings> loadSettings(const std::filesystem::path& dataDir) {
  SettingsRead read = readSettings(dataDir);
  if (read.status != SettingsRead::Status::kLoaded) return std::nullopt;
  return std::move(read.settings);
}

SettingsRead readSettings(const std::filesystem::path& dataDir) {
  SettingsRead result;
  FileRead read = readRegularFile(dataDir / kSettingsFile);
  switch (read.status) {
    case FileRead::Status::kMissing:
      result.status = SettingsRead::Status::kMissing;
      return result;
    case FileRead::Status::kFailed:
      result.status = SettingsRead::Status::kUnreadable;
      result.problem = read.error;
      return result;
    case FileRead::Status::kNotRegular:
      result.status = SettingsRead::Status::kDamaged;
      result.problem = read.error;
      return result;
    case FileRead::Status::kRead:
      break;
  }
  Result<Json> json = parseJsonExplained(read.bytes);
  std::optional<Settings> settings = json ? settingsFromJson(*json) : std::nullopt;
  if (!settings) {
    result.status = SettingsRead::Status::kDamaged;
    result.problem = json ? "not settings (a member is missing or of the wrong type)" : json.error();
    return result;
  }
  result.status = SettingsRead::Status::kLoaded;
  result.settings = std::move(*settings);
  return result;
}

Result<void> saveSettings(const std::filesystem::path& dataDir, const Settings& settings) {
  return replaceLogged(dataDir / kSettingsFile, dumpPretty(settingsToJson(settings)));
}

SyncState loadSyncState(const std::filesystem::path& syncPath) {
  return readSyncState(syncPath).value_or(SyncState{});
}

std::optional<SyncState> readSyncState(const std::filesystem::path& syncPath) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(syncPath, error))) return SyncState{};
  std::optional<std::string> text = readWholeFile(syncPath);
  if (!text) return std::nullopt;
  std::optional<Json> json = parseJsonStrict(*text);
  if (!json) return std::nullopt;
  return syncStateFromJson(*json);
}

Result<void> saveSyncState(const std::filesystem::path& syncPath, const SyncState& sync) {
  return writeAtomicallyExplained(syncPath, dumpCompact(syncStateToJson(sync)));
}

}  // namespace lumora
