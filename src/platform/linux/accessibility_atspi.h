#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace lumora {

// What the desktop tells of a top-level window, against which the accessibility tree is matched:
// the process that owns it, its title and the desktop's millisecond tick.
struct WindowFacts {
  std::function<uint32_t(WindowId)> processId;
  std::function<std::string(WindowId)> title;
  std::function<uint32_t()> tickMs;
};

// Looks inside other programs' windows through the accessibility bus (AT-SPI), which is how a
// Linux desktop lets assistive technologies read them. A window's node is the frame that the
// process owning the window puts on that bus, told apart from the process's other frames by its
// name. Every operation answers the absent form (no names, unavailable, no text) when the bus, the
// program or the window cannot be reached, and each waits at most kAccessibilityCallLimitMs in all.
// Used by one thread at a time; the first call connects.
class AccessibilityTree {
 public:
  virtual ~AccessibilityTree() = default;

  // The name of the window's frame followed by the names of its direct children. Browsers mark a
  // private window in the frame's name ('News - Chromium (Incognito)'), which their window title
  // leaves out.
  virtual std::vector<std::string> childNames(WindowId window) = 0;
  // The browser's address bar: the first text field (an entry, or Firefox's combo box) that stands
  // in one of the window's toolbars and in none of its documents, so a page's own field is never
  // taken for it.
  virtual AddressBarSearch findAddressBar(WindowId window) = 0;
  // The bar's text.
  virtual std::optional<std::string> addressBarText(AddressBarId bar) = 0;
  virtual void releaseAddressBar(AddressBarId bar) = 0;
};

inline constexpr int kAccessibilityCallLimitMs = 250;
// A window's names and its address bar's text change with the page it shows, and so with its
// title: what was read is given again while the title stays the same, for at most this long.
inline constexpr uint32_t kAccessibleReadingMaxAgeMs = 60000;

// The tree of the session bus that the environment names. The first call also asks the session
// to have programs expose their trees (org.a11y.Status IsEnabled), which programs such as
// Chromium read when they start.
std::unique_ptr<AccessibilityTree> openAccessibilityTree(WindowFacts facts);

}  // namespace lumora
