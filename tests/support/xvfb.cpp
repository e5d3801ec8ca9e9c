#include "support/xvfb.h"

#include <signal.h>

namespace lumora::testing {

std::optional<Xvfb> Xvfb::start(std::string* error) {
  SpawnOptions options;
  // -displayfd makes the server choose a free display and write its number once it is ready to
  // accept clients, which is both the free-number search and the readiness signal.
  options.argv = {"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24"};
  options.pipes = {3};
  options.stdoutPath = "/dev/null";
  options.stderrPath = "/dev/null";
  std::optional<Process> server = Process::spawn(options, error);
  if (!server) return std::nullopt;
  std::optional<std::string> number = server->readLine(3, std::chrono::seconds(30));
  if (!number || number->empty()) {
    if (error) *error = "Xvfb did not report its display";
    server->stop(SIGTERM);
    return std::nullopt;
  }
  return Xvfb(std::move(*server), ":" + *number);
}

}  // namespace lumora::testing
