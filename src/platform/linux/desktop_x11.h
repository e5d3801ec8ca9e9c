#pragma once

#include <cstdint>
#include <memory>

#include "platform/desktop.h"
#include "platform/linux/accessibility_atspi.h"

namespace lumora {

// The desktop as the X server of DISPLAY shows it: an X11 session's, or XWayland's windows on a
// Wayland desktop. Without a display it still works and answers absent forms.
std::unique_ptr<Desktop> openX11Desktop();

// The millisecond tick of every Linux desktop: the monotonic clock, wrapping at 2^32.
uint32_t monotonicTickMs();
// The accessibility tree, its windows matched by what `desktop` says of them (their processes and
// titles) and timed by its tick.
std::unique_ptr<AccessibilityTree> openAccessibilityTreeOf(Desktop& desktop);

}  // namespace lumora
