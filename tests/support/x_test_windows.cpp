#include "support/x_test_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <thread>

#include "support/x_display.h"

namespace lumora::testing {
namespace {

Display* asDisplay(void* display) { return static_cast<Display*>(display); }

}  // namespace

std::optional<XTestWindows> XTestWindows::open(const std::string& display) {
  Display* connection = openTestDisplay(display);
  if (!connection) return std::nullopt;
  return XTestWindows(connection);
}

XTestWindows::XTestWindows(XTestWindows&& other) noexcept : display_(other.display_) {
  other.display_ = nullptr;
}

XTestWindows& XTestWindows::operator=(XTestWindows&& other) noexcept {
  if (this != &other) {
    if (display_) XCloseDisplay(asDisplay(display_));
    display_ = other.display_;
    other.display_ = nullptr;
  }
  return *this;
}

XTestWindows::~XTestWindows() {
  if (display_) XCloseDisplay(asDisplay(display_));
}

uint64_t XTestWindows::createWindow(const std::string& title, uint32_t pid, bool legacyTitle) {
  Display* display = asDisplay(display_);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
  if (legacyTitle) {
    XStoreName(display, window, title.c_str());
  } else {
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  }
  if (pid != 0) {
    unsigned long value = pid;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  }
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

void XTestWindows::setTitle(uint64_t window, const std::string& title) {
  Display* display = asDisplay(display_);
  XChangeProperty(display, static_cast<Window>(window), XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XSync(display, False);
}

uint64_t XTestWindows::createChild(uint64_t parent) {
  Display* display = asDisplay(display_);
  Window window = XCreateSimpleWindow(display, static_cast<Window>(parent), 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

void XTestWindows::destroyWindow(uint64_t window) {
  XDestroyWindow(asDisplay(display_), static_cast<Window>(window));
  XSync(asDisplay(display_), False);
}

bool XTestWindows::topLevelExists(uint64_t window) {
  Display* display = asDisplay(display_);
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
  bool found = std::find(children, children + count, static_cast<Window>(window)) != children + count;
  if (children) XFree(children);
  return found;
}

void XTestWindows::setActiveWindow(uint64_t window) {
  Display* display = asDisplay(display_);
  unsigned long value = window;
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
                  XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  XSync(display, False);
}

void XTestWindows::removeActiveWindow() {
  Display* display = asDisplay(display_);
  XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
  XSync(display, False);
}

void XTestWindows::focus(uint64_t window) {
  XSetInputFocus(asDisplay(display_), static_cast<Window>(window), RevertToParent, CurrentTime);
  XSync(asDisplay(display_), False);
}

void XTestWindows::resetIdle() {
  XResetScreenSaver(asDisplay(display_));
  XSync(asDisplay(display_), False);
}

std::optional<TestApp> startTestApp(const std::filesystem::path& windowClient,
                                    const std::filesystem::path& binDir, const std::string& name,
                                    const std::string& title, const std::string& display) {
  std::filesystem::path exe = binDir / name;
  std::filesystem::create_directories(binDir);
  std::filesystem::copy_file(windowClient, exe, std::filesystem::copy_options::overwrite_existing);
  SpawnOptions options;
  options.argv = {exe.string(), title};
  options.environment = environmentWith({{"DISPLAY", display}});
  options.pipes = {1};
  options.pipeInput = true;
  std::optional<Process> process = Process::spawn(options);
  if (!process) return std::nullopt;
  std::optional<std::string> window = process->readLine(1, std::chrono::seconds(10));
  if (!window) return std::nullopt;
  return TestApp{std::move(*process), std::stoull(*window)};
}

void keepUserBusy(XTestWindows& windows, std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    windows.resetIdle();
    std::this_thread::sleep_for(
        std::min<std::chrono::nanoseconds>(std::chrono::seconds(3), end - std::chrono::steady_clock::now()));
  }
}

}  // namespace lumora::testing
