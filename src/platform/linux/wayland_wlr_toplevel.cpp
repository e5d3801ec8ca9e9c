#include "platform/linux/window_source.h"

namespace lumora {

// Not built yet: this desktop is reported as one Lumora cannot see into.
std::unique_ptr<WindowSource> openWlrToplevelWindows(std::string* why) {
  if (why) *why = "not supported yet";
  return nullptr;
}

}  // namespace lumora
