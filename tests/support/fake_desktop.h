#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "support/fake_clock.h"

namespace lumora::testing {

// A desktop whose windows, processes and idle time the test sets, with counts of the expensive
// calls so that tests can see what the caller's caches saved.
class FakeDesktop : public Desktop {
 public:
  struct Window {
    uint32_t pid = 0;
    std::string title{};
    std::vector<std::string> children{};   // listed after the window's own name, as a browser's tree does
    bool treeReadable = true;              // false: the window shows no accessibility tree yet
    std::optional<std::string> address{};  // the address bar's text; nothing: no address bar
    bool addressReadable = true;           // false: reading a found bar fails
  };

  explicit FakeDesktop(FakeClock& clock) : clock_(clock) {}

  std::map<WindowId, Window> windows;
  std::map<uint32_t, std::string> processes;  // pid -> executable name
  std::optional<WindowId> foreground;
  uint32_t idle = 0;
  bool automation = true;                    // false: windows cannot be looked into
  std::function<void()> whileLookingInside;  // runs in each look at a window's children

  int childNameCalls = 0;
  int addressSearches = 0;
  int addressReads = 0;
  int releasedBars = 0;

  // Adds a window of a new process and brings it to the front.
  WindowId show(const std::string& app, const std::string& title, uint32_t pid = 0);

  std::optional<WindowId> foregroundWindow() override;
  uint32_t windowProcessId(WindowId window) override;
  std::string windowTitle(WindowId window) override;
  std::optional<std::string> processImageName(uint32_t pid) override;
  uint32_t idleMs() override { return idle; }
  uint32_t tickMs() override { return clock_.tickMs; }
  std::vector<std::string> childNames(WindowId window) override;
  AddressBarSearch findAddressBar(WindowId window) override;
  std::optional<std::string> addressBarText(AddressBarId bar) override;
  void releaseAddressBar(AddressBarId) override { ++releasedBars; }

 private:
  FakeClock& clock_;
  WindowId nextWindow_ = 0x400001;
  uint32_t nextPid_ = 2000;
};

}  // namespace lumora::testing
