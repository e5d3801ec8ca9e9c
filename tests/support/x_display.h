#pragma once

// A connection to a test's X server that outlives the windows it looks at.

#include <X11/Xlib.h>

#include <string>

namespace lumora::testing {

// Opens the display `name` (null when it cannot). Tests look at windows that other processes may
// destroy at any moment, and Xlib's default handler would end the test at the first request
// about a window already gone; such requests fail quietly instead, in the whole test process.
Display* openTestDisplay(const std::string& name);

}  // namespace lumora::testing
