// Lumora.exe end to end under Wine: it records two windows of stand-in applications into today's
// day file, connects to the stand-in of the site (the user confirms the link there), and its sync
// cycle uploads both segments, once each, with their names encrypted under the account's key.
//
// Wine has no WebView2: a stand-in of the runtime's client library (windows/page_stand_in.cpp),
// registered where Edge Update registers the runtime, plays the user at the window and presses
// Connect through the program's own message bridge. The desktop's browser is a program that notes
// the address it is given. Runs in the prefix that scripts/test-windows has made.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "account/field_encryption.h"
#include "store/day_files.h"
#include "support/devserver_fixture.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;

// The runtime version the stand-in is registered as; any installed version will do.
constexpr char kRuntimeVersion[] = "120.0.2210.91";
constexpr char kRuntimeKey[] = "Software\\Microsoft\\EdgeUpdate\\%s\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The path under which Wine's programs see a file of this machine: the drive Z: is its root.
std::string windowsPath(const std::filesystem::path& path) {
  std::string text = "Z:" + std::filesystem::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

std::string regText(std::string text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return "\"" + escaped + "\"";
}

// The value of `name` in the fragment of a connect address (`#c=…&s=…&n=…`).
std::string fragmentValue(const std::string& address, const std::string& name) {
  std::size_t hash = address.find('#');
  if (hash == std::string::npos) return "";
  std::istringstream parts(address.substr(hash + 1));
  std::string part;
  while (std::getline(parts, part, '&')) {
    if (part.starts_with(name + "=")) return part.substr(name.size() + 1);
  }
  return "";
}

class WineProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("LUMORA_WINDOWS_BUILD");
    const char* prefix = std::getenv("WINEPREFIX");
    if (!build || !prefix) GTEST_SKIP() << "run by scripts/test-windows, in the Wine prefix it makes";
    build_ = build;
    helpers_ = build_ / "tests" / "e2e" / "wine" / "windows";
    dataDir_ = home_.path() / "appdata" / "app.lumora.desktop";
    std::filesystem::create_directories(dataDir_);
    std::filesystem::create_directories(home_.path() / "apps");
    for (const char* name : {"quillpad.exe", "sketchpad.exe", "browser.exe"}) {
      std::filesystem::copy_file(helpers_ / "e2e_test_window.exe", home_.path() / "apps" / name);
    }
    // The runtime as its installer lays it out, in a version folder of its own.
    std::filesystem::path runtime = home_.path() / "webview2" / kRuntimeVersion;
    std::filesystem::create_directories(runtime / "EBWebView" / "x64");
    std::filesystem::copy_file(helpers_ / "EmbeddedBrowserWebView.dll",
                               runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");

    char clients[160];
    char state[160];
    std::snprintf(clients, sizeof clients, kRuntimeKey, "Clients");
    std::snprintf(state, sizeof state, kRuntimeKey, "ClientState");
    const std::string browser =
        regText("\"" + windowsPath(home_.path() / "apps" / "browser.exe") + "\" open \"%1\"");
    std::string reg = "REGEDIT4\n\n";
    reg += "[HKEY_CURRENT_USER\\" + std::string(clients) + "]\n\"pv\"=" + regText(kRuntimeVersion) + "\n\n";
    reg += "[HKEY_CURRENT_USER\\" + std::string(state) + "]\n\"EBWebView\"=" + regText(windowsPath(runtime)) +
           "\n\n";
    for (const char* classes :
         {"HKEY_CURRENT_USER\\Software\\Classes", "HKEY_LOCAL_MACHINE\\Software\\Classes"}) {
      reg += "[" + std::string(classes) + "\\http\\shell\\open\\command]\n@=" + browser + "\n\n";
    }
    writeFile(home_.path() / "prefix.reg", reg);
    ASSERT_EQ(runWine({"regedit", "/S", windowsPath(home_.path() / "prefix.reg")}, 60s), 0);
  }

  void TearDown() override {
    // Everything this test started inside the prefix, the program included, ends with it.
    if (!build_.empty()) {
      std::optional<Process> stop = Process::spawn({.argv = {"wineserver", "-k"}});
      if (stop) stop->wait(30s);
      if (program_) program_->wait(10s);
    }
  }

  std::vector<std::string> wineEnvironment() const {
    return environmentWith({
        {"LUMORA_TEST_APPDATA", windowsPath(home_.path() / "appdata")},
        {"LUMORA_SITE_URL", DevServer::shared().siteUrl()},
        {"LUMORA_TEST_PAGE_CALLS", pageCalls_},
        {"LUMORA_TEST_PAGE_LOG", windowsPath(home_.path() / "page.log")},
        {"LUMORA_TEST_OPENED", windowsPath(home_.path() / "opened.txt")},
    });
  }

  std::optional<Process> startWine(std::vector<std::string> argv, const std::string& logName) {
    argv.insert(argv.begin(), "wine");
    return Process::spawn({.argv = argv,
                           .environment = wineEnvironment(),
                           .stdoutPath = home_.path() / logName,
                           .stderrPath = home_.path() / logName});
  }

  // The exit code of a Windows program run to its end, or -1.
  int runWine(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    std::optional<Process> process = startWine(std::move(argv), "wine.log");
    if (!process) return -1;
    std::optional<int> status = process->wait(limit);
    if (!status) return -1;
    return exitCodeOf(*status).value_or(-1);
  }

  // Lumora.exe, started as Windows starts it, with APPDATA on the test's folder.
  std::optional<Process> startProgram(bool hidden, const std::string& output = "") {
    std::vector<std::string> argv = {windowsPath(home_.path() / "apps" / "browser.exe"), "start",
                                     windowsPath(build_ / "Lumora.exe")};
    if (hidden) argv.push_back("--hidden");
    return startWine(argv, !output.empty() ? output : hidden ? "lumora.out" : "lumora-second.out");
  }

  // What the helper program says of the program's windows (its commands "shown", "close",
  // "tray"): 0 when it holds.
  int windows(const std::string& command, const std::string& windowClass) {
    return runWine({windowsPath(home_.path() / "apps" / "browser.exe"), command, windowClass}, 60s);
  }

  // Shows a window of the application `name` in front for `seconds`.
  void showWindow(const std::string& name, const std::string& title, int seconds) {
    EXPECT_EQ(runWine({windowsPath(home_.path() / "apps" / name), "show", std::to_string(seconds), title},
                      std::chrono::seconds(seconds + 30)),
              0)
        << name;
  }

  std::string log() const { return readFile(dataDir_ / "lumora.log"); }

  TempDir home_;
  std::string pageCalls_ = "get_state,connect";
  std::filesystem::path build_;
  std::filesystem::path helpers_;
  std::filesystem::path dataDir_;
  std::optional<Process> program_;
};

TEST_F(WineProgram, RecordsTwoWindowsConnectsAndUploadsEachSegmentOnce) {
  DevServer& server = DevServer::shared();
  server.reset();
  DevUser user = server.createUser("wine@example.com");
  std::optional<std::vector<uint8_t>> key = decodeAccountKey(user.key);
  ASSERT_TRUE(key);

  // Wine's desktop (explorer.exe) comes to the front whenever a test window closes; excluded, it
  // ends the segment in progress and begins none of its own.
  writeFile(dataDir_ / "settings.json",
            "{\n  \"recording\": true,\n  \"pausedUntilMs\": null,\n  \"deviceId\": \"0e2ea1e5\",\n"
            "  \"excluded\": [\"explorer.exe\"],\n  \"recognize\": false,\n  \"dayStartHour\": 4\n}\n");
  program_ = startProgram(true);
  ASSERT_TRUE(program_);
  ASSERT_TRUE(eventually([&] { return log().find("collector: ready") != std::string::npos; }, 60s))
      << log() << readFile(home_.path() / "lumora.out");

  // Two applications in turn, each a little longer than the shortest segment that is kept.
  showWindow("quillpad.exe", "Глава 3 — Quillpad", 35);
  showWindow("sketchpad.exe", "Sketch 12", 35);
  const std::filesystem::path dayFile = dataDir_ / "days" /
                                        (dayFileName(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count()) +
                                         ".json");
  Json segments;
  ASSERT_TRUE(eventually(
      [&] {
        segments = Json::parse(readFile(dayFile), nullptr, false);
        return segments.is_array() && segments.size() >= 2;
      },
      20s))
      << readFile(dayFile) << log();
  ASSERT_EQ(segments.size(), 2u) << segments.dump(2);
  const std::pair<const char*, const char*> expected[] = {{"quillpad.exe", "Глава 3 — Quillpad"},
                                                          {"sketchpad.exe", "Sketch 12"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(segments[i].value("app", ""), expected[i].first);
    EXPECT_EQ(segments[i].value("title", ""), expected[i].second);
    EXPECT_GE(segments[i].value("endMs", 0) - segments[i].value("startMs", 0), 30000) << segments[i].dump();
  }

  // The user opens the window (a second start hands over to the first) and presses Connect: the
  // browser gets the site's connect address, and the window shows the digits of that link.
  std::optional<Process> second = startProgram(false);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->wait(30s));
  std::string address;
  ASSERT_TRUE(eventually(
      [&] {
        std::istringstream lines(readFile(home_.path() / "opened.txt"));
        return static_cast<bool>(std::getline(lines, address));
      },
      30s))
      << log() << readFile(home_.path() / "page.log");
  ASSERT_TRUE(address.starts_with(server.siteUrl() + "/en/connect#")) << address;
  const std::string code = fragmentValue(address, "c");
  const std::string secret = fragmentValue(address, "s");
  ASSERT_FALSE(code.empty());
  ASSERT_FALSE(secret.empty());
  // The link is the site's once the program's first claim of it has arrived.
  std::string digits;
  EXPECT_TRUE(eventually(
      [&] {
        for (const Json& link : server.links()) {
          if (link.value("code", "") == code) digits = link.value("digits", "");
        }
        return !digits.empty();
      },
      15s))
      << dumpCompact(server.links());
  EXPECT_NE(readFile(home_.path() / "page.log").find("\"digits\":\"" + digits + "\""), std::string::npos)
      << readFile(home_.path() / "page.log");

  // Confirmed on the site, the link is claimed, and the next sync cycle uploads the segments.
  ASSERT_TRUE(server.confirmLink(user.id, code, secret).is_object());
  Json rows;
  ASSERT_TRUE(eventually(
      [&] {
        rows = server.rows("activity", user.id);
        return rows.is_array() && rows.size() >= 2;
      },
      120s))
      << log();
  EXPECT_TRUE(std::filesystem::exists(dataDir_ / "account.bin"));
  // Both are noted as sent with the ends they were sent with, so later cycles leave them alone.
  EXPECT_TRUE(eventually(
      [&] {
        Json sync = Json::parse(readFile(dataDir_ / "sync.json"), nullptr, false);
        if (!sync.is_object() || !sync.contains("sent") || !sync["sent"].is_object()) return false;
        const Json& sent = sync["sent"];
        for (const Json& segment : segments) {
          if (sent.value(segment.value("id", ""), int64_t{0}) != segment.value("endMs", int64_t{0}))
            return false;
        }
        return true;
      },
      20s))
      << readFile(dataDir_ / "sync.json");
  EXPECT_EQ(rows.size(), 2u) << rows.dump(2);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string id = segments[i].value("id", "");
    int found = 0;
    for (const Json& row : rows) {
      if (row.value("id", "") != id) continue;
      ++found;
      EXPECT_EQ(row.value("device_id", ""), "0e2ea1e5");
      for (const auto& [member, plain] :
           {std::pair{"app", expected[i].first}, {"title", expected[i].second}}) {
        const std::string sealed = row.value(member, "");
        EXPECT_TRUE(sealed.starts_with("enc1:")) << sealed;
        EXPECT_EQ(decryptField(*key, sealed, activityAssociatedData(id, member)),
                  std::optional<std::string>(plain))
            << member;
      }
    }
    EXPECT_EQ(found, 1) << id << "\n" << rows.dump(2);
  }
}

TEST_F(WineProgram, TwoStartsAtOnceMakeOneProgramWhoseClosedWindowLeavesItInTheTray) {
  constexpr char kMain[] = "app.lumora.desktop.main";
  constexpr char kShell[] = "app.lumora.desktop.shell";
  pageCalls_ = "get_state";
  const std::filesystem::path pageLog = home_.path() / "page.log";
  auto pageLines = [&](const std::string& text) {
    std::istringstream lines(readFile(pageLog));
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos;
    return count;
  };

  // Both started at the same moment: one runs, the other hands over to it and ends, and one
  // window shows.
  std::optional<Process> first = startProgram(false, "lumora-a.out");
  std::optional<Process> second = startProgram(false, "lumora-b.out");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(eventually([&] { return first->running() != second->running(); }, 60s)) << log();
  const bool firstRuns = first->running();
  program_ = std::move(firstRuns ? first : second);
  std::optional<Process>& ended = firstRuns ? second : first;
  EXPECT_EQ(exitCodeOf(ended->wait(1s).value_or(-1)), std::optional<int>(0));
  EXPECT_EQ(windows("shown", kMain), 0) << log();
  EXPECT_TRUE(eventually([&] { return pageLines("\"id\":1,") == 1; }, 30s)) << readFile(pageLog);

  // Closed, the window goes; once its page has finished what it held back, so does its web view,
  // and the program stays in the tray.
  EXPECT_EQ(windows("close", kMain), 0) << log();
  EXPECT_TRUE(eventually([&] { return pageLines("environment released") == 1; }, 30s)) << readFile(pageLog);
  EXPECT_EQ(pageLines("flush asked"), 1);
  EXPECT_EQ(pageLines("controller closed"), 1);
  EXPECT_LT(readFile(pageLog).find("flush asked"), readFile(pageLog).find("controller closed"));
  EXPECT_NE(log().find("window: closed"), std::string::npos) << log();
  EXPECT_TRUE(program_->running());
  EXPECT_EQ(windows("tray", kShell), 0);

  // "Open Lumora" again brings a new window with a new view of the page.
  std::optional<Process> again = startProgram(false, "lumora-c.out");
  ASSERT_TRUE(again);
  EXPECT_EQ(exitCodeOf(again->wait(30s).value_or(-1)), std::optional<int>(0));
  EXPECT_EQ(windows("shown", kMain), 0) << log();
  EXPECT_TRUE(eventually([&] { return pageLines("\"id\":1,") == 2; }, 30s)) << readFile(pageLog);
  EXPECT_TRUE(program_->running());
}

}  // namespace
}  // namespace lumora::testing
