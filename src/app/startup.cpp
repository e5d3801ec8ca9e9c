#include "app/startup.h"

#include <chrono>
#include <cstdio>
#include <system_error>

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
  CommandLine line;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with(kExtensionPrefix)) line.nativeHost = true;
    if (arg == "--hidden") line.hidden = true;
  }
  return line;
}

Settings freshSettings() {
  Settings settings;
  settings.deviceId = newUuidV4().substr(0, 8);
  return settings;
}

namespace {

// A pause is at most an hour long when it is set; one that ends further ahead than this was not
// set by the program (a hand-edited or damaged file) and would stop recording for good.
constexpr int64_t kMaxPauseAheadMs = 2 * 86400000;

// Says on the standard error stream, and in the log when it can be written, that nothing this
// run records can be kept.
void reportStorageProblem(const std::string& problem) {
  std::fprintf(stderr, "Lumora cannot save what it records: %s\n", problem.c_str());
  std::fflush(stderr);
  writeLog("start: cannot save: " + problem);
}

}  // namespace

Result<std::unique_ptr<SharedState>> loadApplicationState() {
  std::optional<std::filesystem::path> dataDir = resolveDataDir();
  if (!dataDir) return failure(dataFolderProblem());
  std::string problem;
  if (Result<void> created = createPrivateDirectories(*dataDir); !created) problem = created.error();
  // A folder left readable by others (an older version, a copied home) holds titles and pages;
  // it is closed when it is the user's own.
  restrictToUser(*dataDir);
  setLogPath(*dataDir / kLogFile);
  restrictToUser(*dataDir / kLogFile);

  std::optional<std::filesystem::path> exe = executablePath();
  if (exe) registerHost(*dataDir, *exe);
  writeLog("start: version=" + std::string(kVersion) + " exe=" + (exe ? pathToUtf8(*exe) : "") +
           " data=" + pathToUtf8(*dataDir));

  auto shared = std::make_unique<SharedState>();
  shared->dataDir = *dataDir;
  shared->accountPath = *dataDir / kAccountFile;
  shared->syncPath = *dataDir / kSyncFile;
  MutexLock lock(shared->mutex);
  std::optional<SyncState> sync = readSyncState(shared->syncPath);
  // Queued deletions and rule changes are in there: keep them for a look rather than drop them.
  // A file that exists but cannot be read as its record is kept beside the fresh one, so that
  // nothing in it is destroyed (a missing one has nothing to keep).
  if (!sync) keepAside(shared->syncPath, systemNowMs());
  shared->sync = sync.value_or(SyncState{});
  shared->account = loadAccount(shared->accountPath);
  const std::filesystem::path days = *dataDir / kDaysFolder;
  if (Result<void> created = createPrivateDirectories(days); !created && problem.empty())
    problem = created.error();
  restrictToUser(days);
  restrictToUser(*dataDir / kBrowserFolder);
  // Replacements that a crash cut short. Only this program writes here, and it has not started
  // writing yet; the relay writes in "browser" at any time, so only old files go there.
  removeStaleTemporaries(*dataDir, std::chrono::seconds(0));
  removeStaleTemporaries(days, std::chrono::seconds(0));
  removeStaleTemporaries(*dataDir / kBrowserFolder, std::chrono::seconds(60));

  std::optional<Settings> settings = loadSettings(*dataDir);
  if (!settings) {
    keepAside(*dataDir / kSettingsFile, systemNowMs());
    settings = freshSettings();
  }
  if (settings->pausedUntilMs && *settings->pausedUntilMs > systemNowMs() + kMaxPauseAheadMs) {
    writeLog("start: a pause until " + std::to_string(*settings->pausedUntilMs) +
             " is not one the program set");
    settings->pausedUntilMs.reset();
  }
  shared->settings = *settings;
  recoverCheckpoint(*shared);
  if (Result<void> saved = saveSettings(*dataDir, shared->settings); !saved && problem.empty()) {
    problem = saved.error();
  }
  if (!problem.empty()) reportStorageProblem(problem);
  shared->storageProblem = problem;
  return shared;
}

}  // namespace lumora
