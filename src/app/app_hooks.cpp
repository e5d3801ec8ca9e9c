#include "app/app_hooks.h"

#include <memory>

#include "account/account_upkeep.h"
#include "account/backend_client.h"
#include "account/connect_steps.h"
#include "app/tray.h"
#include "platform/app_names.h"
#include "platform/autostart.h"
#include "platform/http.h"
#include "platform/open_url.h"
#include "platform/save_dialog.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "util/local_time.h"
#include "util/thread_annotations.h"

namespace lumora {
namespace {

// What the user chose in the save dialog, handed from the main thread to the thread that asked.
struct DialogAnswer {
  Mutex mutex;
  CondVar ready;
  bool given GUARDED_BY(mutex) = false;
  std::optional<std::string> path GUARDED_BY(mutex);
};

}  // namespace

AppHooks defaultAppHooks() {
  AppHooks hooks;
  hooks.isAutostart = [] { return isAutostart(); };
  hooks.setAutostart = [](bool on) { setAutostart(on); };
  hooks.openSite = [] { openInBrowser(siteUrl()); };
  hooks.refreshTray = [](SharedState& shared) REQUIRES(shared.mutex) {
    const int64_t now = systemNowMs();
    refreshTray(shared.settings, now, storageProblem(shared) ? Storage::kUnsaved : Storage::kSaved,
                trayDetails(
                    *shared.files, shared.dataDir, shared.settings.dayStartHour, shared.current,
                    [](std::string_view app) { return applicationDisplayName(app); }, now));
  };
  hooks.startConnect = [](SharedState& shared) REQUIRES(shared.mutex) {
    shared.link = startLink(systemNowMs(), userLocaleName());
    shared.linkError.reset();
  };
  hooks.reopenConnect = [](const SharedState& shared) REQUIRES(shared.mutex) {
    reopenLink(shared.link, [&shared](const std::string& address) {
      openInBrowserPrivately(address, linkPagePath(shared.dataDir));
    });
  };
  hooks.revokeDevice = [](const Account& account, const std::string& deviceId) {
    revokeDevice(sendHttp, account, deviceId, systemNowMs());
  };
  hooks.appDisplayName = [](std::string_view executable) { return applicationDisplayName(executable); };
  // The export that asks runs on the command worker; the dialog belongs to the main thread, which
  // goes on answering the tray and the page while it is open.
  hooks.chooseSavePath = [](const SaveDialogRequest& request) {
    auto answer = std::make_shared<DialogAnswer>();
    runOnMainThread([request, answer] {
      std::optional<std::string> path = chooseSavePath(request);
      MutexLock lock(answer->mutex);
      answer->path = std::move(path);
      answer->given = true;
      answer->ready.notifyAll();
    });
    MutexLock lock(answer->mutex);
    while (!answer->given) answer->ready.wait(answer->mutex);
    return answer->path;
  };
  return hooks;
}

}  // namespace lumora
