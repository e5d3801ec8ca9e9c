#pragma once

#include <memory>

#include "platform/desktop.h"

namespace lumora {

// The desktop as the X server of DISPLAY shows it: an X11 session's, or XWayland's windows on a
// Wayland desktop. Without a display it still works and answers absent forms.
std::unique_ptr<Desktop> openX11Desktop();

}  // namespace lumora
