#pragma once

// The real program under WebDriver: a private X server, session bus, stand-in notification host
// and home folder; WebKitWebDriver starts the program with "--automation" and the test drives
// the window as a user would. Helpers read back what the program wrote.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "state/account_record.h"
#include "store/records.h"
#include "support/eventually.h"
#include "support/keyring.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"
#include "support/xvfb.h"
#include "util/json.h"
#include "webdriver_client.h"

namespace lumora::testing {

// The page's time of day ("07:25", "07:25 AM", "19:05") as minutes since midnight.
std::optional<int> minutesOfClock(const std::string& text);
// The local time of day of `ms` as minutes since midnight.
int localMinutesOf(int64_t ms);

struct WindowOptions {
  std::string language = "en";       // the page follows the web view's language
  std::optional<Settings> settings;  // written before the start; fresh settings otherwise
  std::string siteUrl = "http://127.0.0.1:9";
  bool keyring = false;  // a Secret Service on the bus, which the account record needs
  // An account the computer is connected to already, sealed as the program seals it (needs the
  // keyring).
  std::optional<Account> account = std::nullopt;
};

class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Starts everything and opens the session; fails the test on any error.
  void startProgram(const WindowOptions& options = {});

  WebDriverClient& driver() { return *driver_; }
  const std::string& display() const { return xvfb_->display(); }
  std::filesystem::path home() const { return home_.path(); }
  std::filesystem::path dataDir() const { return home_.path() / "data" / "app.lumora.desktop"; }
  // Addresses the program asked the desktop to open in a browser, oldest first.
  std::vector<std::string> openedAddresses() const;

  Json settingsFile() const;
  Json syncFile() const;
  std::vector<Segment> storedSegments() const;
  // The tray's tooltip as the notification host reads it; `timeout` bounds how long the program
  // may take to answer.
  std::string trayTooltip(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The element's text, "" when there is no such element.
  std::string textOf(const std::string& css);
  bool clickOn(const std::string& css);
  bool waitForText(const std::string& css, const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs a script that returns a value; null on failure.
  Json evaluate(const std::string& script, const Json& args = Json::array());

  // Resizes the window, waits for the layout and two frames, and keeps the screenshot and crops
  // of `elements` (CSS selector -> name) in the artifact folder as "<prefix>-<w>x<h>[-<name>].png".
  void screenshotAt(int width, int height, const std::string& prefix,
                    const std::map<std::string, std::string>& elements);

 private:
  void startBrowserStandIn();

  TempDir home_;
  std::optional<Xvfb> xvfb_;
  std::optional<SessionBus> bus_;
  std::optional<TrayHost> trayHost_;
  std::optional<Keyring> keyring_;
  std::optional<WebDriverClient> driver_;
  std::string trayService_;
};

}  // namespace lumora::testing
