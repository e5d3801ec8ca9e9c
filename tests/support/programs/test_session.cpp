// Runs a command in a test session of its own, for tests and measurements written as scripts:
// the services asked for are started by the same helpers the C++ tests use, the command finds
// them through its environment, and they are stopped by their pids once it ends.
//
// Usage: test_session [--display] [--sway] [--bus] [--keyring] [--tray-host] [--sound] [--stand-in]
//                     -- command [argument...]
//
// The command always gets a private home: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME
// and XDG_RUNTIME_DIR lie in the folder LUMORA_TEST_HOME, which is removed afterwards. Besides:
//   --display    DISPLAY of a private X server
//   --sway       a private sway, headless (as nobody when run as root): WAYLAND_DISPLAY, SWAYSOCK,
//                its XDG_RUNTIME_DIR, XDG_SESSION_TYPE and XDG_CURRENT_DESKTOP, and its session
//                bus, which --bus then names
//   --bus        DBUS_SESSION_BUS_ADDRESS of a private session bus
//   --keyring    an unlocked Secret Service on that bus (implies --bus)
//   --tray-host  a panel's notification watcher on that bus (implies --bus); each registration it
//                reports is a line of $LUMORA_TEST_HOME/tray-host.log
//   --sound      PULSE_SERVER of a private sound server with one null sink, "lumora_test"
//   --stand-in   LUMORA_SITE_URL of the stand-in of the site and the backend, with its
//                LUMORA_DEVSERVER_ADMIN_TOKEN and LUMORA_DEVSERVER_ANON_KEY
// The exit status is the command's, 128 + the signal's number when a signal ended it, and 125
// when a service could not be started.

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/devserver_fixture.h"
#include "support/keyring.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"
#include "support/wayland_sessions.h"
#include "support/xvfb.h"

namespace lumora::testing {
namespace {

constexpr int kServiceFailed = 125;

struct Request {
  bool display = false, sway = false, bus = false, keyring = false, trayHost = false, sound = false,
       standIn = false;
  std::vector<std::string> command;
};

std::optional<Request> readArguments(int argc, char** argv) {
  Request request;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    std::string_view option = argv[i];
    if (option == "--display") {
      request.display = true;
    } else if (option == "--sway") {
      request.sway = true;
    } else if (option == "--bus") {
      request.bus = true;
    } else if (option == "--keyring") {
      request.bus = request.keyring = true;
    } else if (option == "--tray-host") {
      request.bus = request.trayHost = true;
    } else if (option == "--sound") {
      request.sound = true;
    } else if (option == "--stand-in") {
      request.standIn = true;
    } else {
      std::fprintf(stderr, "test_session: unknown option %s\n", argv[i]);
      return std::nullopt;
    }
  }
  for (++i; i < argc; ++i) request.command.emplace_back(argv[i]);
  if (request.command.empty()) {
    std::fprintf(stderr,
                 "usage: test_session [--display] [--sway] [--bus] [--keyring] [--tray-host] [--sound] "
                 "[--stand-in] -- command [argument...]\n");
    return std::nullopt;
  }
  return request;
}

int failed(const char* service, const std::string& error) {
  std::fprintf(stderr, "test_session: %s: %s\n", service, error.c_str());
  return kServiceFailed;
}

// Copies what the tray host reports into a file while the command runs.
class TrayHostLog {
 public:
  TrayHostLog(TrayHost& host, const std::filesystem::path& path)
      : copier_([this, &host, path] {
          std::ofstream out(path, std::ios::app);
          while (!done_) {
            if (std::optional<std::string> line = host.nextLine(std::chrono::milliseconds(200)))
              out << *line << std::endl;
          }
        }) {}
  ~TrayHostLog() {
    done_ = true;
    copier_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread copier_;
};

int run(const Request& request) {
  TempDir home;
  std::string error;
  std::map<std::string, std::optional<std::string>> environment = {
      {"LUMORA_TEST_HOME", home.path().string()},
      {"HOME", home.path().string()},
      {"XDG_DATA_HOME", (home.path() / "data").string()},
      {"XDG_CONFIG_HOME", (home.path() / "config").string()},
      {"XDG_CACHE_HOME", (home.path() / "cache").string()},
      {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
  };
  std::filesystem::create_directories(home.path() / "run");
  std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);

  std::optional<Xvfb> xvfb;
  if (request.display) {
    if (!(xvfb = Xvfb::start(&error))) return failed("X server", error);
    environment["DISPLAY"] = xvfb->display();
  }
  std::unique_ptr<SwaySession> sway;
  std::optional<SessionBus> ownBus;
  const SessionBus* bus = nullptr;
  if (request.sway) {
    if (!(sway = SwaySession::start(false, &error))) return failed("sway", error);
    std::map<std::string, std::optional<std::string>> session = sway->environment();
    for (const char* name : {"WAYLAND_DISPLAY", "SWAYSOCK", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP", "GDK_BACKEND", "DBUS_SESSION_BUS_ADDRESS"})
      environment[name] = session[name];
    bus = &sway->bus();
  } else if (request.bus) {
    if (!(ownBus = SessionBus::start(home.path(), &error))) return failed("session bus", error);
    environment["DBUS_SESSION_BUS_ADDRESS"] = ownBus->address();
    bus = &*ownBus;
  }
  if ((request.keyring || request.trayHost) && !bus) return failed("session bus", "none was asked for");
  std::optional<Keyring> keyring;
  if (request.keyring && !(keyring = Keyring::start(*bus, home.path(), &error)))
    return failed("keyring", error);
  std::optional<TrayHost> trayHost;
  if (request.trayHost && !(trayHost = TrayHost::start(*bus, &error))) return failed("tray host", error);
  std::optional<SoundServer> sound;
  if (request.sound) {
    if (!(sound = SoundServer::start(home.path() / "sound", &error))) return failed("sound server", error);
    environment["PULSE_SERVER"] = sound->address();
  }
  if (request.standIn) {
    DevServer& server = DevServer::shared();
    if (server.siteUrl().empty()) return failed("stand-in", "lumora-devserver did not start");
    environment["LUMORA_SITE_URL"] = server.siteUrl();
    environment["LUMORA_DEVSERVER_ADMIN_TOKEN"] = server.adminToken();
    environment["LUMORA_DEVSERVER_ANON_KEY"] = server.anonKey();
  }

  std::optional<TrayHostLog> trayLog;
  if (trayHost) trayLog.emplace(*trayHost, home.path() / "tray-host.log");
  SpawnOptions options;
  options.argv = request.command;
  options.environment = environmentWith(environment);
  std::optional<Process> command = Process::spawn(options, &error);
  if (!command) return failed("command", error);
  std::optional<int> status;
  while (!(status = command->wait(std::chrono::hours(1)))) {
  }
  if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
  return exitCodeOf(*status).value_or(1);
}

}  // namespace
}  // namespace lumora::testing

int main(int argc, char** argv) {
  std::optional<lumora::testing::Request> request = lumora::testing::readArguments(argc, argv);
  if (!request) return 2;
  return lumora::testing::run(*request);
}
