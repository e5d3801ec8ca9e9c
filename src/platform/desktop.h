#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

// A top-level window as the platform names it; stable while the window exists.
using WindowId = uint64_t;
// An address bar found inside a window, kept by the caller to read it again cheaply.
using AddressBarId = uint64_t;

// The outcome of looking for a browser window's address bar.
struct AddressBarSearch {
  enum class Outcome {
    kUnavailable,  // the platform cannot look inside windows (or not inside this one)
    kNotFound,     // the window was searched and has no address bar
    kFound,
  };
  Outcome outcome = Outcome::kUnavailable;
  AddressBarId bar = 0;  // valid when found, until releaseAddressBar
};

// What the collector observes of the user's desktop, once per tick. Every operation answers the
// absent form of its value (no window, empty title, pid 0, idle 0, no children, no address bar)
// when the system cannot tell, and never blocks for long. Used by one thread at a time.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // The window that has the user's attention; nothing when there is none.
  virtual std::optional<WindowId> foregroundWindow() = 0;
  // The process that owns the window; 0 when unknown.
  virtual uint32_t windowProcessId(WindowId window) = 0;
  // The window's title as UTF-8; empty when it has none.
  virtual std::string windowTitle(WindowId window) = 0;
  // The file name of the executable a process runs ("firefox-esr", "chrome.exe").
  virtual std::optional<std::string> processImageName(uint32_t pid) = 0;
  // Milliseconds since the user's last keyboard or mouse input.
  virtual uint32_t idleMs() = 0;
  // A millisecond counter that wraps at 2^32; only differences of it mean anything.
  virtual uint32_t tickMs() = 0;
  // The names of the window's direct children in its accessibility tree.
  virtual std::vector<std::string> childNames(WindowId window) = 0;
  // Looks for the address bar of a browser window (an expensive search).
  virtual AddressBarSearch findAddressBar(WindowId window) = 0;
  // The current text of an address bar found earlier; nothing when it can no longer be read.
  virtual std::optional<std::string> addressBarText(AddressBarId bar) = 0;
  virtual void releaseAddressBar(AddressBarId bar) = 0;
  // False when this desktop offers no way to learn the window in front, so that recording sees
  // nothing for as long as the program runs.
  virtual bool canSeeWindows() const { return true; }
};

// The desktop of the user's session. Without a display it still works and answers absent forms.
std::unique_ptr<Desktop> openDesktop();

}  // namespace lumora
