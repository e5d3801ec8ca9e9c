#include "platform/shell.h"

namespace lumora {

// The notification-area icon (Shell_NotifyIconW) is not built on Windows yet. Until it is, the
// program runs without one, so that it starts, records and syncs; the icon's look is not shown.
Result<void> createTray(const std::vector<TrayMenuEntry>&, const RgbaImage&, const RgbaImage&,
                        const TrayLook&) {
  return {};
}

void updateTray(const TrayLook&) {}

}  // namespace lumora
