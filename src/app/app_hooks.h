#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/save_dialog.h"
#include "state/account_record.h"
#include "state/shared_state.h"

namespace lumora {

// The operations that commands and the tray reach outside the shared state: the clock, the
// autostart entry, the browser, the connect flow, the backend, the tray and the desktop's names
// of applications. Start-up fills them with the real ones; tests put in their own. An empty hook
// does nothing (the clock excepted).
struct AppHooks {
  std::function<int64_t()> now;
  // The autostart entry: whether it exists, and creating or removing it.
  std::function<bool()> isAutostart;
  std::function<void(bool on)> setAutostart;
  // Opens the site's home page in the default browser.
  std::function<void()> openSite;
  // Starts the connect flow; called with the lock held.
  std::function<void(SharedState&)> startConnect;
  // Opens the connect address of the link in progress again; called with the lock held.
  std::function<void(const SharedState&)> reopenConnect;
  // Tells the backend that this device is revoked and logs the session out; called without the
  // lock, results ignored.
  std::function<void(const Account&, const std::string& deviceId)> revokeDevice;
  // Brings the tray in line with the settings; called with the lock held on the main thread.
  std::function<void(SharedState&)> refreshTray;
  // The name the desktop shows for the application that runs as an executable; nothing when it
  // knows none. Called with the lock held, for every view, so it must answer at once.
  std::function<std::optional<std::string>(std::string_view executable)> appDisplayName;
  // Asks the user where to save a file, in the system's save dialog; nothing when cancelled.
  // Called on the command worker without the lock; it returns once the user has chosen.
  std::function<std::optional<std::string>(const SaveDialogRequest&)> chooseSavePath;

  int64_t nowMs() const;
};

// The real operations of this platform; the tray's refresh is added once the tray exists.
AppHooks defaultAppHooks();

}  // namespace lumora
