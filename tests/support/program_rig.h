#pragma once

// The real program in a desktop of its own: a private X server, a private session bus with a
// panel's StatusNotifierWatcher on it, application windows made by a small X client, and a home
// folder whose data directory the test reads. The tray's menu is clicked over D-Bus, as a panel
// would on the user's behalf.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/keyring.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"
#include "support/x_test_windows.h"
#include "support/xvfb.h"

namespace lumora::testing {

class ProgramRig {
 public:
  // Nothing, with the reason in `error`, when a part cannot be started.
  static std::unique_ptr<ProgramRig> start(std::string* error);

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path dataDir() const { return home_.path() / "data" / "app.lumora.desktop"; }
  std::filesystem::path outputPath() const { return home_.path() / "lumora.out"; }
  XTestWindows& windows() { return *windows_; }

  // Shows a window titled `title` owned by a process whose executable is named `exe`; gives its
  // window id, or 0. `pid`, when given, receives the process's id.
  uint64_t showApp(const std::string& exe, const std::string& title, uint32_t* pid = nullptr);

  const std::string& busAddress() const { return bus_->address(); }
  // Starts a keyring of the rig's own on its bus (a Secret Service unlocked with a throwaway
  // password), so that an account record can be sealed for the program. False, with the reason in
  // `error`, when it does not come up.
  bool startKeyring(std::string* error);

  // Starts the program ("--hidden"), with `changes` applied to its environment.
  std::optional<Process> launch(const std::map<std::string, std::optional<std::string>>& changes = {});
  // The bus name of the tray item the next started program registers, or nothing in time.
  std::optional<std::string> nextItem(std::chrono::milliseconds timeout);
  // Clicks the tray menu's entry labelled `label` of the item `service`. False when the item or
  // the entry cannot be reached.
  bool clickMenu(const std::string& service, const std::string& label);

 private:
  ProgramRig() = default;

  TempDir home_;
  std::optional<Xvfb> xvfb_;
  std::optional<SessionBus> bus_;
  std::optional<TrayHost> trayHost_;
  std::optional<Keyring> keyring_;
  std::optional<XTestWindows> windows_;
  std::vector<Process> apps_;
};

}  // namespace lumora::testing
