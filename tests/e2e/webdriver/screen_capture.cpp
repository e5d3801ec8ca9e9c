#include "screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "support/x_display.h"

namespace lumora::testing {

std::optional<Screen> captureScreen(const std::string& display) {
  Display* x = openTestDisplay(display);
  if (!x) return std::nullopt;
  XWindowAttributes root{};
  XGetWindowAttributes(x, DefaultRootWindow(x), &root);
  XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, root.width, root.height, AllPlanes, ZPixmap);
  std::optional<Screen> screen;
  if (image) {
    screen = Screen{root.width, root.height, {}};
    screen->rgb.reserve(static_cast<size_t>(root.width) * root.height * 3);
    for (int y = 0; y < root.height; ++y) {
      for (int column = 0; column < root.width; ++column) {
        // The server's 24-bit visual: red, green and blue in the low three bytes.
        unsigned long pixel = XGetPixel(image, column, y);
        screen->rgb.push_back(static_cast<uint8_t>((pixel >> 16) & 0xff));
        screen->rgb.push_back(static_cast<uint8_t>((pixel >> 8) & 0xff));
        screen->rgb.push_back(static_cast<uint8_t>(pixel & 0xff));
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  return screen;
}

bool writeScreenPng(const Screen& screen, const std::filesystem::path& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(screen.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, screen.width,
                                               screen.height, screen.width * 3, nullptr, nullptr);
  bool saved = pixbuf && gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  if (pixbuf) g_object_unref(pixbuf);
  return saved;
}

std::vector<ScreenWindow> shownWindows(const std::string& display) {
  std::vector<ScreenWindow> windows;
  Display* x = openTestDisplay(display);
  if (!x) return windows;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      windows.push_back(ScreenWindow{children[i], attributes.x, attributes.y, attributes.width,
                                     attributes.height, attributes.override_redirect == True});
    }
    if (children) XFree(children);
  }
  XCloseDisplay(x);
  return windows;
}

bool clickOnScreen(const std::string& display, int x, int y) {
  Display* server = openTestDisplay(display);
  if (!server) return false;
  bool sent = XTestFakeMotionEvent(server, -1, x, y, CurrentTime) &&
              XTestFakeButtonEvent(server, 1, True, CurrentTime) &&
              XTestFakeButtonEvent(server, 1, False, CurrentTime);
  XSync(server, False);
  XCloseDisplay(server);
  return sent;
}

bool pressWithControl(const std::string& display, unsigned long window, const char* key) {
  Display* server = openTestDisplay(display);
  if (!server) return false;
  XSetInputFocus(server, window, RevertToParent, CurrentTime);
  const KeyCode control = XKeysymToKeycode(server, XStringToKeysym("Control_L"));
  const KeyCode code = XKeysymToKeycode(server, XStringToKeysym(key));
  bool sent = control != 0 && code != 0 && XTestFakeKeyEvent(server, control, True, CurrentTime) &&
              XTestFakeKeyEvent(server, code, True, CurrentTime) &&
              XTestFakeKeyEvent(server, code, False, CurrentTime) &&
              XTestFakeKeyEvent(server, control, False, CurrentTime);
  XSync(server, False);
  XCloseDisplay(server);
  return sent;
}

namespace {

// Calls `visit` with the offset of each of `window`'s pixels in `screen.rgb`.
template <typename Visit>
void forEachPixel(const Screen& screen, const ScreenWindow& window, Visit visit) {
  for (int y = std::max(0, window.y); y < std::min(screen.height, window.y + window.height); ++y) {
    for (int column = std::max(0, window.x); column < std::min(screen.width, window.x + window.width);
         ++column) {
      visit((static_cast<size_t>(y) * screen.width + column) * 3);
    }
  }
}

}  // namespace

double meanLuminance(const Screen& screen, const ScreenWindow& window) {
  double sum = 0;
  size_t count = 0;
  forEachPixel(screen, window, [&](size_t i) {
    sum += (0.2126 * screen.rgb[i] + 0.7152 * screen.rgb[i + 1] + 0.0722 * screen.rgb[i + 2]) / 255.0;
    ++count;
  });
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

bool plainColour(const Screen& screen, const ScreenWindow& window) {
  std::optional<size_t> first;
  bool plain = true;
  forEachPixel(screen, window, [&](size_t i) {
    if (!first) first = i;
    plain =
        plain && std::equal(screen.rgb.begin() + i, screen.rgb.begin() + i + 3, screen.rgb.begin() + *first);
  });
  return plain;
}

}  // namespace lumora::testing
