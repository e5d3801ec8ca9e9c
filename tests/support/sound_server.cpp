#include "support/sound_server.h"

#include <chrono>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace lumora::testing {

std::optional<SoundServer> SoundServer::start(const std::filesystem::path& folder, std::string* error) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path socket = folder / "native";
  writeFile(folder / "default.pa", std::string("load-module module-null-sink sink_name=") + kSink +
                                       "\nload-module module-native-protocol-unix auth-anonymous=1 socket=" +
                                       socket.string() + "\n");
  const std::string root = folder.string();
  SpawnOptions options;
  options.argv = {"pulseaudio",
                  "-n",
                  "-F",
                  root + "/default.pa",
                  "--daemonize=no",
                  "--exit-idle-time=-1",
                  "--use-pid-file=no",
                  "--disable-shm=yes"};
  // Its home, runtime and state live in the folder, and a bus address that leads nowhere keeps
  // it from announcing itself on the user's session bus.
  options.environment = environmentWith({{"HOME", root},
                                         {"XDG_RUNTIME_DIR", root},
                                         {"PULSE_RUNTIME_PATH", root + "/runtime"},
                                         {"PULSE_STATE_PATH", root + "/state"},
                                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus"}});
  options.stdoutPath = folder / "server.log";
  options.stderrPath = folder / "server.log";
  std::optional<Process> server = Process::spawn(options, error);
  if (!server) return std::nullopt;
  const bool up = eventually([&] { return std::filesystem::exists(socket) || !server->running(); },
                             std::chrono::seconds(15), std::chrono::milliseconds(50));
  if (!up || !std::filesystem::exists(socket)) {
    if (error) *error = "the sound server did not start: " + readFile(folder / "server.log");
    return std::nullopt;
  }
  return SoundServer(std::move(*server), socket);
}

}  // namespace lumora::testing
