#include "app/app_hooks.h"

#include "account/account_upkeep.h"
#include "account/backend_client.h"
#include "account/connect_steps.h"
#include "app/tray.h"
#include "platform/app_names.h"
#include "platform/autostart.h"
#include "platform/http.h"
#include "platform/open_url.h"
#include "platform/save_dialog.h"
#include "platform/system.h"
#include "util/local_time.h"

namespace lumora {

AppHooks defaultAppHooks() {
  AppHooks hooks;
  hooks.isAutostart = [] { return isAutostart(); };
  hooks.setAutostart = [](bool on) { setAutostart(on); };
  hooks.openSite = [] { openInBrowser(siteUrl()); };
  hooks.refreshTray = [](SharedState& shared) REQUIRES(shared.mutex) {
    const int64_t now = systemNowMs();
    refreshTray(shared.settings, now, storageProblem(shared) ? Storage::kUnsaved : Storage::kSaved,
                trayDetails(
                    shared, [](std::string_view app) { return applicationDisplayName(app); }, now));
  };
  hooks.startConnect = [](SharedState& shared)
                           REQUIRES(shared.mutex) { startLink(shared, systemNowMs(), userLocaleName()); };
  hooks.reopenConnect = [](const SharedState& shared) REQUIRES(shared.mutex) {
    reopenLink(shared, [&shared](const std::string& address) {
      openInBrowserPrivately(address, linkPagePath(shared.dataDir));
    });
  };
  hooks.revokeDevice = [](const Account& account, const std::string& deviceId) {
    revokeDevice(sendHttp, account, deviceId, systemNowMs());
  };
  hooks.appDisplayName = [](std::string_view executable) { return applicationDisplayName(executable); };
  hooks.chooseSavePath = [](const SaveDialogRequest& request) { return chooseSavePath(request); };
  return hooks;
}

}  // namespace lumora
