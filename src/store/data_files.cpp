#include "store/data_files.h"

#include <set>

#include "platform/log.h"
#include "platform/system.h"
#include "util/identity.h"
#include "util/local_time.h"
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

Result<void> replaceLogged(Files& files, const std::filesystem::path& path, std::string_view bytes) {
  Result<void> written = files.replace(path, bytes, Durability::kFlushed);
  if (written) {
    failingWrites().ended(path);
  } else if (failingWrites().begins(path)) {
    writeLog("files: cannot write " + pathToUtf8(path) + " (" + written.error() + ")");
  }
  return written;
}

}  // namespace

Result<void> writeAtomically(Files& files, const std::filesystem::path& path, std::string_view bytes) {
  return replaceLogged(files, path, bytes);
}

Result<void> checkWritable(Files& files, const std::filesystem::path& dir) {
  // The name ends in ".tmp", so that start-up sweeps it away should the program end right here.
  const std::filesystem::path probe = dir / "write-check.tmp";
  Result<void> written = files.replace(probe, "", Durability::kCached);
  if (!written) return failure("cannot write in " + pathToUtf8(dir) + " (" + written.error() + ")");
  Result<void> removed = files.remove(probe);
  if (!removed) writeLog("files: " + removed.error());
  return {};
}

Result<void> removeStaleTemporaries(Files& files, const std::filesystem::path& dir,
                                    std::chrono::seconds minAge) {
  Result<std::vector<FolderEntry>> entries = files.list(dir);
  if (!entries) {
    if (files.kind(dir) == EntryKind::kMissing) return {};
    return failure("cannot look for leftovers in " + pathToUtf8(dir) + " (" + entries.error() + ")");
  }
  const int64_t before = systemNowMs() - static_cast<int64_t>(minAge.count()) * 1000;
  for (const FolderEntry& entry : *entries) {
    if (!pathToUtf8(entry.name).ends_with(".tmp")) continue;
    if (entry.kind != EntryKind::kFile && entry.kind != EntryKind::kDirectory &&
        entry.kind != EntryKind::kLink)
      continue;
    // A link is removed without a look at what it names; removing it never touches that.
    if (entry.kind != EntryKind::kLink && entry.modifiedMs > before) continue;
    // Fails for a directory that holds something, which then stays as it is, as does what
    // cannot be removed now: the next start tries again.
    (void)files.remove(dir / entry.name);
  }
  return {};
}

std::optional<std::string> readWholeFile(Files& files, const std::filesystem::path& path) {
  FileRead read = files.readRegular(path);
  if (read.status != FileRead::Status::kRead) return std::nullopt;
  return std::move(read.bytes);
}

Result<void> keepAside(Files& files, const std::filesystem::path& path, int64_t nowMs) {
  std::filesystem::path aside = path;
  aside += ".bad-" + std::to_string(nowMs);
  Result<void> moved = files.rename(path, aside);
  if (!moved) return moved;
  // What is kept holds titles and pages like the file it was: the user's alone.
  Result<void> restricted = files.restrictToUser(aside);
  if (!restricted) writeLog("files: what was kept aside stays open to others (" + restricted.error() + ")");
  return {};
}

std::optional<Settings> loadSettings(Files& files, const std::filesystem::path& dataDir) {
  SettingsRead read = readSettings(files, dataDir);
  if (read.status != SettingsRead::Status::kLoaded) return std::nullopt;
  return std::move(read.settings);
}

SettingsRead readSettings(Files& files, const std::filesystem::path& dataDir) {
  SettingsRead result;
  FileRead read = files.readRegular(dataDir / kSettingsFile);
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

Result<void> saveSettings(Files& files, const std::filesystem::path& dataDir, const Settings& settings) {
  return replaceLogged(files, dataDir / kSettingsFile, dumpPretty(settingsToJson(settings)));
}

SyncState loadSyncState(Files& files, const std::filesystem::path& syncPath) {
  return readSyncState(files, syncPath).value_or(SyncState{});
}

std::optional<SyncState> readSyncState(Files& files, const std::filesystem::path& syncPath) {
  if (files.kind(syncPath) == EntryKind::kMissing) return SyncState{};
  std::optional<std::string> text = readWholeFile(files, syncPath);
  if (!text) return std::nullopt;
  std::optional<Json> json = parseJsonStrict(*text);
  if (!json) return std::nullopt;
  return syncStateFromJson(*json);
}

Result<void> saveSyncState(Files& files, const std::filesystem::path& syncPath, const SyncState& sync) {
  return writeAtomically(files, syncPath, dumpCompact(syncStateToJson(sync)));
}

}  // namespace lumora
