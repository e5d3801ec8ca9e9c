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

// Closes the data folder and the log to others. A data folder that is a link (to another disk,
// say) is followed once, here, and the folder it names is closed as the data folder itself would be.
void closeDataFolderToOthers(Files& files, const std::filesystem::path& dataDir) {
  if (files.kind(dataDir) == EntryKind::kLink) {
    Result<std::filesystem::path> target = files.resolveLinks(dataDir);
    if (target) {
      closeToOthers(files, *target);
    } else {
      writeLog("start: " + target.error());
    }
  } else {
    closeToOthers(files, dataDir);
  }
  closeToOthers(files, dataDir / kLogFile);
}

// Registers the native messaging host for the program as it runs now, and logs the start.
void announceStart(Files& files, const std::filesystem::path& dataDir) {
  std::optional<std::filesystem::path> exe = executablePath();
  if (exe) registerHost(files, dataDir, *exe);
  writeLog("start: version=" + std::string(kVersion) + " exe=" + (exe ? pathToUtf8(*exe) : "") +
           " data=" + pathToUtf8(dataDir));
}

std::unique_ptr<SharedState> stateOver(Files& files, const std::filesystem::path& dataDir) {
  auto shared = std::make_unique<SharedState>();
  shared->files = &files;
  shared->dataDir = dataDir;
  shared->accountPath = dataDir / kAccountFile;
  shared->syncPath = dataDir / kSyncFile;
  return shared;
}

// The upload ledger from sync.json. Queued deletions and rule changes are in there: keep them for
// a look rather than drop them. A file that exists but cannot be read as its record is kept
// beside the fresh one, so that nothing in it is destroyed (a missing one has nothing to keep).
void loadLedger(SharedState& shared) REQUIRES(shared.mutex) {
  std::optional<SyncState> sync = readSyncState(*shared.files, shared.syncPath);
  if (!sync) {
    if (Result<void> kept = keepAside(*shared.files, shared.syncPath, systemNowMs()); !kept)
      writeLog("start: cannot move the unreadable " + std::string(kSyncFile) + " aside (" + kept.error() +
               ")");
  }
  shared.ledger = UploadLedger(sync.value_or(SyncState{}));
}

void loadAccount(SharedState& shared) REQUIRES(shared.mutex) {
  LoadedAccount loaded = loadAccountAtStart(*shared.files, shared.accountPath);
  shared.account = std::move(loaded.account);
  if (loaded.keyringProblem) {
    writeLog("account: account.bin cannot be opened, the keyring is not available (" +
             *loaded.keyringProblem + "); the file stays, and the account returns once the keyring does");
    shared.keyringProblem = std::move(loaded.keyringProblem);
  }
}

// Makes the days folder, closes it and the browser folder to others and removes the temporaries
// of replacements that a crash cut short; the outcome of making the days folder.
Result<void> prepareFolders(Files& files, const std::filesystem::path& dataDir) {
  const std::filesystem::path days = dataDir / kDaysFolder;
  Result<void> daysFolder = files.createFolders(days);
  closeToOthers(files, days);
  closeToOthers(files, dataDir / kBrowserFolder);
  // Only this program writes in the data and days folders, and it has not started writing yet;
  // the relay writes in "browser" at any time, so only old files go there.
  const std::pair<std::filesystem::path, int> sweeps[] = {
      {dataDir, 0}, {days, 0}, {dataDir / kBrowserFolder, 60}};
  for (const auto& [folder, ageSeconds] : sweeps) {
    if (Result<void> swept = removeStaleTemporaries(files, folder, std::chrono::seconds(ageSeconds)); !swept)
      writeLog("start: " + swept.error());
  }
  return daysFolder;
}

// The settings this run starts with: those of settings.json, or fresh ones where it is missing,
// damaged (then kept aside) or unreadable, noting the problem for the window.
Settings settingsAtStart(SharedState& shared) REQUIRES(shared.mutex) {
  Files& files = *shared.files;
  SettingsRead read = readSettings(files, shared.dataDir);
  const std::string settingsName(kSettingsFile);
  switch (read.status) {
    case SettingsRead::Status::kLoaded:
      return std::move(read.settings);
    case SettingsRead::Status::kMissing:
      return freshSettings();
    case SettingsRead::Status::kDamaged: {
      const int64_t now = systemNowMs();
      const Result<void> kept = keepAside(files, shared.dataDir / kSettingsFile, now);
      if (kept) {
        writeLog("start: " + settingsName + " is damaged (" + read.problem + "); kept as " + settingsName +
                 ".bad-" + std::to_string(now) + ", fresh settings are used");
        shared.settingsProblem = SettingsProblem{false, read.problem};
        return freshSettings();
      }
      // Fresh settings saved over it would destroy what it holds: it is left as an unreadable
      // one is, and this run keeps its settings in memory.
      writeLog("start: " + settingsName + " is damaged (" + read.problem + "); it cannot be moved aside (" +
               kept.error() + "), this run uses default settings and leaves the file as it is");
      shared.settingsProblem = SettingsProblem{true, read.problem + "; " + kept.error()};
      return freshSettings();
    }
    case SettingsRead::Status::kUnreadable:
      writeLog("start: " + settingsName + " cannot be read (" + read.problem +
               "); this run uses default settings and leaves the file as it is");
      shared.settingsProblem = SettingsProblem{true, read.problem};
      return freshSettings();
  }
  return freshSettings();
}

// Notes whether what is recorded can reach the disk: the data and days folders are there and a
// file can be made in the days folder.
void noteDaysWritable(SharedState& shared, const Result<void>& folder, const Result<void>& daysFolder)
    REQUIRES(shared.mutex) {
  if (!folder) {
    noteWrite(shared, kDaysWrites, folder);
  } else if (!daysFolder) {
    noteWrite(shared, kDaysWrites, daysFolder);
  } else {
    noteWrite(shared, kDaysWrites, checkWritable(*shared.files, shared.dataDir / kDaysFolder));
  }
}

}  // namespace

Result<std::unique_ptr<SharedState>> loadApplicationState(Files& files) {
  std::optional<std::filesystem::path> dataDir = resolveDataDir();
  if (!dataDir) return failure(dataFolderProblem());
  Result<void> folder = files.createFolders(*dataDir);
  setLogPath(*dataDir / kLogFile);
  closeDataFolderToOthers(files, *dataDir);
  announceStart(files, *dataDir);

  std::unique_ptr<SharedState> shared = stateOver(files, *dataDir);
  MutexLock lock(shared->mutex);
  loadLedger(*shared);
  loadAccount(*shared);
  Result<void> daysFolder = prepareFolders(files, *dataDir);
  Settings settings = settingsAtStart(*shared);
  endFarPause(settings, systemNowMs(), "start");
  shared->settings = std::move(settings);
  noteDaysWritable(*shared, folder, daysFolder);
  recoverCheckpoint(*shared);
  saveSettingsOf(*shared);
  if (std::optional<std::string> problem = storageProblem(*shared)) reportStorageProblem(*problem);
  return shared;
}

}  // namespace lumora
