#pragma once

// The X server's screen, for what a WebDriver screenshot leaves out: the popups the desktop draws
// outside the web view, such as a picker's open list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumora::testing {

struct Screen {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // row by row, three bytes a pixel
};

// The root window of `display` ("…:<n>"), or nothing when it cannot be read.
std::optional<Screen> captureScreen(const std::string& display);
bool writeScreenPng(const Screen& screen, const std::filesystem::path& path);
// A window on the screen, in root window coordinates.
struct ScreenWindow {
  unsigned long id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool overrideRedirect = false;  // a popup that no window manager places
};

// The top-level windows that are shown, bottom first.
std::vector<ScreenWindow> shownWindows(const std::string& display);
// A click of the first mouse button at (x, y) on the screen, as the user's hand makes it: the X
// server delivers it, so the desktop's own popups open as they do for a person.
bool clickOnScreen(const std::string& display, int x, int y);
// Gives `window` the keyboard focus and presses `key` (a keysym name: "plus", "0") with Ctrl held,
// as the user's hand does.
bool pressWithControl(const std::string& display, unsigned long window, const char* key);
// The mean luminance of `window`'s part of the screen, 0 black to 1 white.
double meanLuminance(const Screen& screen, const ScreenWindow& window);
// Whether every pixel of `window`'s part of the screen has the same colour, as before anything
// is drawn in it.
bool plainColour(const Screen& screen, const ScreenWindow& window);

}  // namespace lumora::testing
