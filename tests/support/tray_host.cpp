#include "support/tray_host.h"

#ifndef SNI_WATCHER
#error "SNI_WATCHER must name the stand-in watcher program"
#endif

namespace lumora::testing {

using namespace std::chrono_literals;

std::optional<TrayHost> TrayHost::start(const SessionBus& bus, std::string* error) {
  SpawnOptions options;
  options.argv = {SNI_WATCHER};
  options.environment = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  options.pipes = {1};
  std::optional<Process> watcher = Process::spawn(options, error);
  if (!watcher) return std::nullopt;
  if (watcher->readLine(1, 10s) != "ready") {
    if (error) *error = "the tray host did not start";
    return std::nullopt;
  }
  return TrayHost(std::move(*watcher));
}

std::optional<std::string> TrayHost::nextItem(std::chrono::milliseconds timeout) {
  constexpr std::string_view kItem = "RegisterStatusNotifierItem ";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::optional<std::string> line = nextLine(std::max(left, 1ms));
    if (!line) return std::nullopt;
    if (line->starts_with(kItem)) return line->substr(kItem.size());
  }
}

void TrayHost::forgetItems() {
  while (nextLine(1ms)) {
  }
}

std::optional<std::string> TrayHost::nextLine(std::chrono::milliseconds timeout) {
  return watcher_.readLine(1, timeout);
}

}  // namespace lumora::testing
