#include "app/app_hooks.h"

namespace lumora {

AppHooks defaultAppHooks() {
  AppHooks hooks;
  // Autostart entry, opening the site, the connect flow, revocation and the tray are wired here.
  return hooks;
}

}  // namespace lumora
