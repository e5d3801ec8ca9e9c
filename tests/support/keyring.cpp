#include "support/keyring.h"

#include "support/temp_dir.h"

namespace lumora::testing {

std::optional<Keyring> Keyring::start(const SessionBus& bus, const std::filesystem::path& home,
                                      std::string* error) {
  std::error_code ignored;
  std::filesystem::create_directories(home / "run", ignored);
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all, ignored);
  SpawnOptions options;
  options.argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
  options.environment = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                         {"HOME", home.string()},
                                         {"XDG_DATA_HOME", (home / "data").string()},
                                         {"XDG_RUNTIME_DIR", (home / "run").string()}});
  options.pipeInput = true;
  options.stdoutPath = home / "keyring.log";
  options.stderrPath = home / "keyring.log";
  std::optional<Process> daemon = Process::spawn(options, error);
  if (!daemon) return std::nullopt;
  // --unlock reads the password from the standard input, up to its end.
  daemon->writeInput("test-password");
  daemon->closeInput();
  if (!bus.waitForName("org.freedesktop.secrets")) {
    if (error) *error = "the keyring did not come up: " + readFile(home / "keyring.log");
    return std::nullopt;
  }
  return Keyring(std::move(*daemon));
}

}  // namespace lumora::testing
