// Connecting while another local user looks on. The program opens the connect address in a
// stand-in of the desktop's browser (through the real desktop seam), and a process of another
// user (nobody, when the test runs as root) reads everything a local user can read of it: the
// command line of every process, and the data folder. It then tries what the address would let
// it do: claim the code for a device of its own and, once the user has confirmed on the site,
// open the data key and sign in. Nor can a core dump of the program give the secret away.

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "account/backend_client.h"
#include "account/connect_flow.h"
#include "account/connect_steps.h"
#include "account_fixture.h"
#include "platform/files.h"
#include "support/eventually.h"
#include "sync/sync_worker.h"

namespace lumora::testing {
namespace {

// What the other user's process learnt.
struct Seen {
  std::string code;    // a connect code found on a command line
  std::string secret;  // a connect secret found there
  bool pageRead = false;
};

// Every command line of the system, as any user can read them, with NULs as spaces.
std::string allCommandLines() {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    all += line + "\n";
  }
  return all;
}

// Runs as the other user in a process of its own and reports what it saw through a pipe.
Seen lookAsAnotherUser(const std::filesystem::path& page) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    std::string lines = allCommandLines();
    std::smatch found;
    std::string report;
    if (std::regex_search(lines, found, std::regex("[#&]c=([0-9a-f]{32})"))) report += found[1].str();
    report += "\n";
    if (std::regex_search(lines, found, std::regex("[#&]s=([A-Za-z0-9_-]{43})"))) report += found[1].str();
    report += "\n";
    std::ifstream in(page);
    report += in.good() && in.peek() != EOF ? "read" : "denied";
    (void)!write(fds[1], report.data(), report.size());
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Seen seen;
  std::istringstream lines(report);
  std::getline(lines, seen.code);
  std::getline(lines, seen.secret);
  std::string page_;
  std::getline(lines, page_);
  seen.pageRead = page_ == "read";
  return seen;
}

class ConnectExposure : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // The desktop's browser is a script that notes its pid and arguments and stays up, as a
    // browser does, until the test lets it go.
    home = dir.path() / "home";
    std::filesystem::create_directories(home / "data" / "applications");
    std::filesystem::create_directories(home / "config");
    const std::filesystem::path script = home / "test-browser";
    writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + (home / "opened").string() + "'\necho $$ > '" +
                          (home / "pid").string() + "'\nwhile [ -e '" + (home / "running").string() +
                          "' ]; do sleep 0.1; done\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    writeFile(home / "data" / "applications" / "lumora-test-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    writeFile(home / "config" / "mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=lumora-test-browser.desktop\n"
              "x-scheme-handler/https=lumora-test-browser.desktop\n");
    writeFile(home / "running", "");
    // The data folder as the program makes it; the other user may pass through the test's own.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    shared.dataDir = dir.path() / "app.lumora.desktop";
    ASSERT_TRUE(systemFiles().createFolders(shared.dataDir));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(home / "running", ignored);
    std::ifstream pidFile(home / "pid");
    if (pid_t pid = 0; pidFile >> pid) kill(pid, SIGTERM);
  }
  static void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
  }
  // A claim of the other user's own device.
  HttpReply claimAsOther(const std::string& code) {
    return server.request(
        "POST", "/api/devices/claim", {{"Content-Type", "application/json"}},
        sortedCompactJson(Json{{"code", code}, {"deviceId", "ffffffff"}, {"platform", "linux"}}));
  }

  ScopedEnv configHome{"XDG_CONFIG_HOME", dir.path() / "home" / "config"};
  ScopedEnv dataHome{"XDG_DATA_HOME", dir.path() / "home" / "data"};
  ScopedEnv dataDirs{"XDG_DATA_DIRS", dir.path() / "home" / "none"};
  std::filesystem::path home;
};

TEST_F(ConnectExposure, AnotherLocalUserLearnsNothingAndCannotTakeTheAccount) {
  user = server.createUser("ann@example.com");
  SyncWorkerHooks hooks = defaultSyncWorkerHooks(sendHttp);
  hooks.now = clock.function();
  hooks.cycle = [](const Account&, const std::string&, const std::vector<Segment>&, SyncState&, int64_t,
                   bool) -> Result<CycleResult> { return CycleResult{}; };
  SyncWorkerState worker;
  PendingLink link;
  {
    MutexLock lock(shared.mutex);
    link = startLink(clock.nowMs, "en_US.UTF-8");  // Connect
    shared.link = link;
  }
  // From the secret on, no core dump holds it and nobody reads the process's memory.
  EXPECT_EQ(prctl(PR_GET_DUMPABLE), 0);
  runSyncPass(shared, worker, hooks);  // the first claim, and the browser
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home / "pid"); })) << "no browser was started";

  const std::filesystem::path page = linkPagePath(shared.dataDir);
  const Seen seen = lookAsAnotherUser(page);
  std::ifstream openedFile(home / "opened");
  std::string opened;
  std::getline(openedFile, opened);
  RecordProperty("browser_argument", opened);
  EXPECT_EQ(seen.code, "") << "a command line holds the code: " << opened;
  EXPECT_EQ(seen.secret, "") << "a command line holds the secret: " << opened;
  // Only root can play another user; run as a user, the page's mode has to say it.
  if (geteuid() == 0) {
    EXPECT_FALSE(seen.pageRead) << "the other user read the page";
  }
  struct stat pageStat {};
  ASSERT_EQ(stat(page.c_str(), &pageStat), 0);
  EXPECT_EQ(pageStat.st_mode & 077, 0u);
  std::ifstream pageFile(page);
  std::string html((std::istreambuf_iterator<char>(pageFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(html.find("url=" + link.address.substr(0, link.address.find('&')) + "&amp;s=" + link.secret),
            std::string::npos)
      << html;

  // Even with the code in hand, the other user comes second: the site bound it to this device.
  const int otherClaim = claimAsOther(seen.code.empty() ? link.code : seen.code).status;
  EXPECT_EQ(otherClaim, 409);
  server.confirmLink(user.id, link.code, link.secret);  // the user confirms on the site
  HttpReply afterConfirm = claimAsOther(seen.code.empty() ? link.code : seen.code);
  EXPECT_EQ(afterConfirm.status, 409) << afterConfirm.body;
  bool otherSignedIn = false;
  if (afterConfirm.status == 200 && !seen.secret.empty()) {
    Json body = afterConfirm.json().value_or(Json::object());
    std::optional<std::string> key =
        unwrapDataKey(seen.secret, seen.code, body.value("wrappedKey", std::string()));
    HttpReply verify = server.request(
        "POST", "/auth/v1/verify", {{"apikey", server.anonKey()}, {"Content-Type", "application/json"}},
        sortedCompactJson(
            Json{{"token_hash", body.value("tokenHash", std::string())}, {"type", "magiclink"}}));
    otherSignedIn = key.has_value() && verify.status == 200;
  }
  EXPECT_FALSE(otherSignedIn);
  RecordProperty("other_claims", std::to_string(otherClaim) + " " + std::to_string(afterConfirm.status));
  RecordProperty("other_signed_in", otherSignedIn ? "yes" : "no");

  runSyncPass(shared, worker, hooks);  // this device's claim after the confirmation
  {
    MutexLock lock(shared.mutex);
    ASSERT_TRUE(shared.account);
    EXPECT_EQ(shared.account->email, "ann@example.com");
  }
  runSyncPass(shared, worker, hooks);  // the link has ended: its page goes
  EXPECT_FALSE(std::filesystem::exists(page));
}

}  // namespace
}  // namespace lumora::testing
