#include "app/startup.h"

#include <chrono>
#include <cstdio>

#include "browser/host_registration.h"
#include "collect/current_checkpoint.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/system.h"
#include "state/account_record.h"
#include "store/data_files.h"
#include "util/local_time.h"
#include "util/path.h"

namespace lumora {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  constexpr std::string_view kExtensionPrefix = "chrome-extension://";
  constexpr std::string_view kWindowProcessPrefix = "--window-process=";
  CommandLine line;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with(kExtensionPrefix)) line.nativeHost = true;
    if (arg == "--hidden") line.hidden = true;
    if (arg.starts_with(kWindowProcessPrefix)) {
      const std::string_view digits = std::string_view(arg).substr(kWindowProcessPrefix.size());
      if (!digits.empty() && digits.size() <= 4 &&
          digits.find_first_not_of("0123456789") == std::string_view::npos)
        line.windowSocket = std::stoi(std::string(digits));
    }
  }
  return line;
}

Settings freshSettings() {
  Settings settings;
  settings.deviceId = newUuidV4().substr(0, 8);
  return settings;
}

namespace {

// Says on the standard error stream, and in the log when it can be written, that nothing this
// run records can be kept.
void reportStorageProblem(const std::string& problem) {
  std::fprintf(stderr, "Lumora cannot save what it records: %s\n", problem.c_str());
  std::fflush(stderr);
  writeLog("start: cannot save: " + problem);
}

// Closes a file or folder of the data directory to other users (a folder left readable by an
// older version or a copied home holds titles and pages). What is not there has nothing to close.
void closeToOthers(Files& files, const std::filesystem::path& path) {
  if (files.kind(path) == EntryKind::kMissing) return;
  if (Result<void> closed = files.restrictToUser(path); !closed)
    writeLog("start: stays open to other users: " + closed.error());
}

}  // namespace

Result<std::unique_ptr<SharedState>> loadApplicationState(Files& files) {
  std::optional<std::filesystem::path> dataDir = resolveDataDir();
  if (!dataDir) return failure(dataFolderProblem());
  Result<void> folder = files.createFolders(*dataDir);
  setLogPath(*dataDir / kLogFile);
  // A data folder that is a link (to another disk, say) is followed once, here, and the folder
  // it names is closed to others as the data folder itself would be.
  if (files.kind(*dataDir) == EntryKind::kLink) {
    Result<std::filesystem::path> target = files.resolveLinks(*dataDir);
    if (target) {
      closeToOthers(files, *target);
    } else {
      writeLog("start: " + target.error());
    }
  } else {
    closeToOthers(files, *dataDir);
  }
  closeToOthers(files, *dataDir / kLogFile);

  std::optional<std::filesystem::path> exe = executablePath();
  if (exe) registerHost(files, *dataDir, *exe);
  writeLog("start: version=" + std::string(kVersion) + " exe=" + (exe ? pathToUtf8(*exe) : "") +
           " data=" + pathToUtf8(*dataDir));

  auto shared = std::make_unique<SharedState>();
  shared->files = &files;
  shared->dataDir = *dataDir;
  shared->accountPath = *dataDir / kAccountFile;
  shared->syncPath = *dataDir / kSyncFile;
  MutexLock lock(shared->mutex);
  std::optional<SyncState> sync = readSyncState(files, shared->syncPath);
  // Queued deletions and rule changes are in there: keep them for a look rather than drop them.
  // A file that exists but cannot be read as its record is kept beside the fresh one, so that
  // nothing in it is destroyed (a missing one has nothing to keep).
  if (!sync) {
    if (Result<void> kept = keepAside(files, shared->syncPath, systemNowMs()); !kept)
      writeLog("start: cannot move the unreadable " + std::string(kSyncFile) + " aside (" + kept.error() +
               ")");
  }
  shared->ledger = UploadLedger(sync.value_or(SyncState{}));
  LoadedAccount loaded = loadAccountAtStart(files, shared->accountPath);
  shared->account = std::move(loaded.account);
  if (loaded.keyringProblem) {
    writeLog("account: account.bin cannot be opened, the keyring is not available (" +
             *loaded.keyringProblem + "); the file stays, and the account returns once the keyring does");
    shared->keyringProblem = std::move(loaded.keyringProblem);
  }
  const std::filesystem::path days = *dataDir / kDaysFolder;
  Result<void> daysFolder = files.createFolders(days);
  closeToOthers(files, days);
  closeToOthers(files, *dataDir / kBrowserFolder);
  // Replacements that a crash cut short. Only this program writes here, and it has not started
  // writing yet; the relay writes in "browser" at any time, so only old files go there.
  const std::pair<std::filesystem::path, int> sweeps[] = {
      {*dataDir, 0}, {days, 0}, {*dataDir / kBrowserFolder, 60}};
  for (const auto& [folder, ageSeconds] : sweeps) {
    if (Result<void> swept = removeStaleTemporaries(files, folder, std::chrono::seconds(ageSeconds)); !swept)
      writeLog("start: " + swept.error());
  }

  std::optional<Settings> settings;
  SettingsRead read = readSettings(files, *dataDir);
  const std::string settingsName(kSettingsFile);
  switch (read.status) {
    case SettingsRead::Status::kLoaded:
      settings = std::move(read.settings);
      break;
    case SettingsRead::Status::kMissing:
      settings = freshSettings();
      break;
    case SettingsRead::Status::kDamaged: {
      const int64_t now = systemNowMs();
      const Result<void> kept = keepAside(files, *dataDir / kSettingsFile, now);
      settings = freshSettings();
      if (kept) {
        writeLog("start: " + settingsName + " is damaged (" + read.problem + "); kept as " + settingsName +
                 ".bad-" + std::to_string(now) + ", fresh settings are used");
        shared->settingsProblem = SettingsProblem{false, read.problem};
        break;
      }
      // Fresh settings saved over it would destroy what it holds: it is left as an unreadable
      // one is, and this run keeps its settings in memory.
      writeLog("start: " + settingsName + " is damaged (" + read.problem + "); it cannot be moved aside (" +
               kept.error() + "), this run uses default settings and leaves the file as it is");
      shared->settingsProblem = SettingsProblem{true, read.problem + "; " + kept.error()};
      break;
    }
    case SettingsRead::Status::kUnreadable:
      writeLog("start: " + settingsName + " cannot be read (" + read.problem +
               "); this run uses default settings and leaves the file as it is");
      shared->settingsProblem = SettingsProblem{true, read.problem};
      settings = freshSettings();
      break;
  }
  endFarPause(*settings, systemNowMs(), "start");
  shared->settings = *settings;
  // Whether what is recorded can reach the disk: the folder is there and a file can be made in it.
  if (!folder) {
    noteWrite(*shared, kDaysWrites, folder);
  } else if (!daysFolder) {
    noteWrite(*shared, kDaysWrites, daysFolder);
  } else {
    noteWrite(*shared, kDaysWrites, checkWritable(files, days));
  }
  recoverCheckpoint(*shared);
  saveSettingsOf(*shared);
  if (std::optional<std::string> problem = storageProblem(*shared)) reportStorageProblem(*problem);
  return shared;
}

}  // namespace lumora
