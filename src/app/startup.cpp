#include "app/startup.h"

#include <system_error>

#include "browser/host_registration.h"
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

Result<std::unique_ptr<SharedState>> loadApplicationState() {
  std::optional<std::filesystem::path> dataDir = resolveDataDir();
  if (!dataDir) return failure(dataFolderProblem());
  createPrivateDirectories(*dataDir);
  setLogPath(*dataDir / kLogFile);

  std::optional<std::filesystem::path> exe = executablePath();
  if (exe) registerHost(*dataDir, *exe);
  writeLog("start: version=" + std::string(kVersion) + " exe=" + (exe ? pathToUtf8(*exe) : "") +
           " data=" + pathToUtf8(*dataDir));

  auto shared = std::make_unique<SharedState>();
  shared->dataDir = *dataDir;
  shared->accountPath = *dataDir / kAccountFile;
  shared->syncPath = *dataDir / kSyncFile;
  MutexLock lock(shared->mutex);
  shared->sync = loadSyncState(shared->syncPath);
  shared->account = loadAccount(shared->accountPath);
  createPrivateDirectories(*dataDir / kDaysFolder);

  std::optional<Settings> settings = loadSettings(*dataDir);
  if (!settings) {
    std::filesystem::path file = *dataDir / kSettingsFile;
    std::error_code error;
    // A damaged file is kept beside the fresh one so that nothing the user set is destroyed.
    if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) keepAside(file, systemNowMs());
    settings = freshSettings();
  }
  shared->settings = *settings;
  saveSettingsOf(*shared);
  return shared;
}

}  // namespace lumora
