#include "support/x_display.h"

namespace lumora::testing {
namespace {

int ignoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

Display* openTestDisplay(const std::string& name) {
  XSetErrorHandler(ignoreError);
  return XOpenDisplay(name.c_str());
}

}  // namespace lumora::testing
