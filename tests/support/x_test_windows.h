#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/process.h"

// A test's own connection to an X server, to make windows the way applications do and to play
// the window manager's part: saying which window is active.
namespace lumora::testing {

class XTestWindows {
 public:
  // Nothing when the display cannot be opened.
  static std::optional<XTestWindows> open(const std::string& display);
  XTestWindows(XTestWindows&& other) noexcept;
  XTestWindows& operator=(XTestWindows&& other) noexcept;
  XTestWindows(const XTestWindows&) = delete;
  XTestWindows& operator=(const XTestWindows&) = delete;
  ~XTestWindows();

  // A mapped top-level window whose _NET_WM_NAME is `title` (UTF-8) and _NET_WM_PID is `pid`
  // (no property when 0). With `legacyTitle`, WM_NAME is set instead, as Latin-1 text.
  uint64_t createWindow(const std::string& title, uint32_t pid, bool legacyTitle = false);
  uint64_t createChild(uint64_t parent);
  void setTitle(uint64_t window, const std::string& title);
  void destroyWindow(uint64_t window);
  // Whether a top-level window of that id exists now (asked without risking an X error).
  bool topLevelExists(uint64_t window);
  // Sets _NET_ACTIVE_WINDOW on the root window (0 is "no active window").
  void setActiveWindow(uint64_t window);
  void removeActiveWindow();
  void focus(uint64_t window);
  // Counts as user input: the idle time starts again from zero.
  void resetIdle();

 private:
  explicit XTestWindows(void* display) : display_(display) {}
  void* display_ = nullptr;
};

// An application for the collector to see: a copy of the window client `windowClient` named
// `name` in `binDir`, showing one window titled `title` on `display`.
struct TestApp {
  Process process;
  uint64_t window = 0;
};
std::optional<TestApp> startTestApp(const std::filesystem::path& windowClient,
                                    const std::filesystem::path& binDir, const std::string& name,
                                    const std::string& title, const std::string& display);

// Waits while the user "works": input every few seconds keeps the idle time small.
void keepUserBusy(XTestWindows& windows, std::chrono::milliseconds duration);

}  // namespace lumora::testing
