#pragma once

// A small W3C WebDriver client for the tests: it runs WebKitWebDriver on a free loopback port,
// opens one session on the program (which the driver starts with the arguments given) and speaks
// the protocol's plain HTTP and JSON. When the client goes away it ends the session and stops
// the driver and every process the driver started, by their pids.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "util/json.h"
#include "util/result.h"

namespace lumora::testing {

// An element's place in the page, in CSS pixels of the viewport.
struct ElementRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class WebDriverClient {
 public:
  // Starts the driver with `environment`, which the program inherits; its output goes to `logPath`.
  static std::optional<WebDriverClient> start(const std::vector<std::string>& environment,
                                              const std::filesystem::path& logPath, std::string* error);

  WebDriverClient(WebDriverClient&& other) noexcept = default;
  WebDriverClient& operator=(WebDriverClient&&) = delete;
  WebDriverClient(const WebDriverClient&) = delete;
  WebDriverClient& operator=(const WebDriverClient&) = delete;
  ~WebDriverClient();

  // Opens the session: the driver starts `binary` with `args` and waits for it to offer
  // automation. The driver itself would wait forever for a program that never does, so the
  // request gives up after `timeout`.
  Result<void> newSession(const std::string& binary, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void endSession();

  // The program the driver started (a child of the driver), or -1.
  pid_t programPid() const;

  // One command of the session: "value" of the reply, or the reply's error and message.
  Result<Json> command(const std::string& method, const std::string& path, const Json& body = nullptr,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The first element matching the CSS selector; an error when there is none.
  Result<std::string> find(const std::string& css);
  std::vector<std::string> findAll(const std::string& css, const std::string& within = "");
  Result<void> click(const std::string& element);
  // The element's rendered text ("" for a hidden element, as WebDriver defines it).
  std::string text(const std::string& element);
  std::optional<std::string> attribute(const std::string& element, const std::string& name);
  std::optional<ElementRect> rect(const std::string& element);
  Result<void> selectOption(const std::string& select, const std::string& value);

  // Runs `script` in the page (a function body; arguments in `arguments`).
  Result<Json> execute(const std::string& script, const Json& args = Json::array());
  // Waits two animation frames, so that what a screenshot shows has been painted.
  Result<void> waitForPaint();
  Result<void> setWindowSize(int width, int height);
  // The viewport as PNG bytes.
  Result<std::string> screenshot();

 private:
  WebDriverClient(Process driver, int port) : driver_(std::move(driver)), port_(port) {}
  Result<Json> request(const std::string& method, const std::string& path, const Json& body,
                       std::chrono::milliseconds timeout);
  void stopDriverChildren();

  Process driver_;
  int port_ = 0;
  std::string session_;
};

// A loopback TCP port that was free a moment ago.
int freeLoopbackPort();

// Every process below `root` in the process tree (children, their children...), deepest last.
std::vector<pid_t> descendantsOf(pid_t root);

// Cuts `rect` out of the PNG `png` and writes it to `path` as PNG; false on failure.
bool writePngCrop(const std::string& png, const ElementRect& rect, const std::filesystem::path& path);

}  // namespace lumora::testing
