#pragma once

// A desktop session whose programs can be read through the accessibility bus: a private X server,
// a private session bus on which at-spi2-core's bus starts on demand (as on a user's desktop),
// and Debian's Chromium with a profile of its own that resolves no host name, so that nothing
// leaves the machine. Everything started here is stopped by its pid when the session ends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_test_windows.h"
#include "support/xvfb.h"

namespace lumora::testing {

class AccessibilitySession {
 public:
  // Everything the session writes goes below `root`.
  static std::unique_ptr<AccessibilitySession> start(const std::filesystem::path& root, std::string* error);
  AccessibilitySession(const AccessibilitySession&) = delete;
  AccessibilitySession& operator=(const AccessibilitySession&) = delete;
  ~AccessibilitySession();

  const std::string& display() const { return xvfb_.display(); }
  const std::string& busAddress() const { return busAddress_; }
  // The environment a program of this session runs with, with `changes` applied as
  // environmentWith applies them.
  std::vector<std::string> environment(
      const std::map<std::string, std::optional<std::string>>& changes = {}) const;

  // The session's "assistive technologies are in use" switch (org.a11y.Status IsEnabled).
  std::optional<bool> accessibilityEnabled();
  void setAccessibilityEnabled(bool enabled);
  bool waitUntilAccessibilityEnabled(std::chrono::milliseconds timeout);

  // The address of the accessibility bus, which this call may start.
  std::optional<std::string> accessibilityBusAddress();

  // Starts Chromium on `address`; a later openInChromium hands its address to that browser.
  bool startChromium(const std::string& address, std::string* error);
  bool openInChromium(const std::vector<std::string>& arguments);
  pid_t chromiumPid() const { return chromium_ ? chromium_->pid() : 0; }
  // Starts Debian's Firefox (firefox-esr) on `address`, with a profile of its own whose every
  // connection beyond this machine is refused, without its first-run pages.
  bool startFirefox(const std::string& address, std::string* error);
  // Waits until Chromium is on the accessibility bus with a frame whose name begins with `name`.
  bool waitForChromiumFrame(const std::string& name, std::chrono::milliseconds timeout);

  // A top-level window of the display whose title is `title`.
  std::optional<uint64_t> waitForWindow(const std::string& title, std::chrono::milliseconds timeout);

 private:
  AccessibilitySession(std::filesystem::path root, Xvfb xvfb, Process bus, std::string busAddress)
      : root_(std::move(root)),
        xvfb_(std::move(xvfb)),
        bus_(std::move(bus)),
        busAddress_(std::move(busAddress)) {}
  std::vector<std::string> chromiumArguments() const;

  std::filesystem::path root_;
  Xvfb xvfb_;
  Process bus_;
  std::string busAddress_;
  std::optional<Process> chromium_;
  std::optional<Process> firefox_;
};

// A test inside an accessibility session of its own, started in a temporary folder: while the
// test runs, this process's DISPLAY and session bus are the session's, and its X windows are at
// hand. SetUp fails the test when a part does not come up.
class AccessibilitySessionTest : public ::testing::Test {
 protected:
  void SetUp() override;

  TempDir tmp;
  std::unique_ptr<AccessibilitySession> session;
  std::optional<XTestWindows> windows;

 private:
  std::optional<ScopedEnv> display_;
  std::optional<ScopedEnv> bus_;
};

}  // namespace lumora::testing
