// The inspector server of the web view holds the page's command bridge, so it may only open for
// a start meant for automation with the server on loopback. The program's listening sockets are
// read from /proc: the TCP tables of its network namespace against the sockets that the program
// and its WebKit processes hold open.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "webdriver_client.h"
#include "window_fixture.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;

struct ListeningSocket {
  unsigned long inode = 0;
  int port = 0;
};

// Every TCP socket in the LISTEN state of the namespace `pid` lives in.
std::vector<ListeningSocket> listeningSockets(pid_t pid) {
  std::vector<ListeningSocket> sockets;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream lines("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A") continue;
      size_t colon = local.rfind(':');
      int port = colon == std::string::npos ? 0 : std::stoi(local.substr(colon + 1), nullptr, 16);
      sockets.push_back({inode, port});
    }
  }
  return sockets;
}

// The socket inodes open in the process.
std::set<unsigned long> socketInodes(pid_t pid) {
  std::set<unsigned long> inodes;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code linkError;
    std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
    unsigned long inode = 0;
    if (std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  return inodes;
}

// The ports the program and its child processes listen on.
std::set<int> listeningPortsOf(pid_t program) {
  std::vector<pid_t> tree = descendantsOf(program);
  tree.push_back(program);
  std::set<unsigned long> held;
  for (pid_t pid : tree) {
    std::set<unsigned long> inodes = socketInodes(pid);
    held.insert(inodes.begin(), inodes.end());
  }
  std::set<int> ports;
  for (pid_t pid : tree) {
    for (const ListeningSocket& socket : listeningSockets(pid)) {
      if (held.contains(socket.inode)) ports.insert(socket.port);
    }
  }
  return ports;
}

bool hasWebProcess(pid_t program) {
  for (pid_t pid : descendantsOf(program)) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with("WebKitWebProces")) return true;
  }
  return false;
}

struct Start {
  const char* name;
  std::vector<std::string> args;
  std::string inspectorHost;  // of both WEBKIT_INSPECTOR_SERVER and WEBKIT_INSPECTOR_HTTP_SERVER
  bool serverExpected;
};

void PrintTo(const Start& start, std::ostream* out) { *out << start.name; }

class InspectorPort : public ::testing::TestWithParam<Start> {};

TEST_P(InspectorPort, OpensOnlyForAutomationOnLoopback) {
  const Start& start = GetParam();
  TempDir home;
  std::string error;
  std::optional<Xvfb> xvfb = Xvfb::start(&error);
  ASSERT_TRUE(xvfb) << error;
  std::optional<SessionBus> bus = SessionBus::start(home.path(), &error);
  ASSERT_TRUE(bus) << error;

  // Ports nobody uses, so that whatever listens on them is the program.
  const int ports[2] = {freeLoopbackPort(), freeLoopbackPort()};
  SpawnOptions options;
  options.argv = {LUMORA_EXE};
  options.argv.insert(options.argv.end(), start.args.begin(), start.args.end());
  options.environment = environmentWith({
      {"DISPLAY", xvfb->display()},
      {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
      {"HOME", home.path().string()},
      {"XDG_DATA_HOME", (home.path() / "data").string()},
      {"XDG_CONFIG_HOME", (home.path() / "config").string()},
      {"XDG_CACHE_HOME", (home.path() / "cache").string()},
      {"NO_AT_BRIDGE", "1"},
      {"LUMORA_SITE_URL", "http://127.0.0.1:9"},
      {"WEBKIT_INSPECTOR_SERVER", start.inspectorHost + ":" + std::to_string(ports[0])},
      {"WEBKIT_INSPECTOR_HTTP_SERVER", start.inspectorHost + ":" + std::to_string(ports[1])},
  });
  options.stdoutPath = home.path() / "out.log";
  options.stderrPath = home.path() / "out.log";
  std::optional<Process> program = Process::spawn(options, &error);
  ASSERT_TRUE(program) << error;

  // The web context, and with it any inspector server, exists before its first web process: once
  // that process is there, a server that is to be there listens (the start that allows one shows
  // it), and one that is not never will.
  ASSERT_TRUE(eventually([&] { return hasWebProcess(program->pid()); }, 30s))
      << readFile(home.path() / "out.log");
  std::set<int> open = listeningPortsOf(program->pid());
  if (start.serverExpected) {
    EXPECT_EQ(open, std::set<int>{ports[0]}) << "the automation server alone, never the HTTP one";
  } else {
    EXPECT_TRUE(open.empty()) << "listening on " << *open.begin();
  }
  std::vector<pid_t> children = descendantsOf(program->pid());
  program->stop(SIGTERM, 5s);
  for (pid_t pid : children) kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, InspectorPort,
    ::testing::Values(Start{"WithoutAutomation", {}, "127.0.0.1", false},
                      Start{"AutomationOnAnOpenAddress", {"--automation"}, "0.0.0.0", false},
                      // The check itself finds the server where one is allowed.
                      Start{"AutomationOnLoopback", {"--automation"}, "127.0.0.1", true}),
    [](const ::testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora::testing
