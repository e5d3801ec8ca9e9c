// The real window driven through WebDriver as a user clicks through it: the switches and the
// pause in both languages, what the collector records from test windows, the account box
// against the stand-in of the site and backend, and screenshots at the window's two sizes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "screen_capture.h"
#include "store/day_files.h"
#include "support/devserver_fixture.h"
#include "support/x_test_windows.h"
#include "window_fixture.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The time of day inside a pause row's text, between `before` and `after`.
std::optional<int> clockBetween(const std::string& text, const std::string& before,
                                const std::string& after) {
  if (!text.starts_with(before) || !text.ends_with(after) || text.size() < before.size() + after.size()) {
    return std::nullopt;
  }
  return minutesOfClock(text.substr(before.size(), text.size() - before.size() - after.size()));
}

bool isHidden(WebDriverClient& driver, const std::string& id) {
  Result<Json> hidden =
      driver.execute("return document.getElementById(arguments[0]).hidden;", Json::array({id}));
  return hidden && *hidden == true;
}

// An application: a copy of the window client under the application's executable name, showing
// one window.

// Keeps `window` in front while the user "works" on it (input every few seconds keeps the idle
// time small) for `duration`: longer than the collector's 30-second minimum makes a segment.
void workIn(XTestWindows& windows, uint64_t window, std::chrono::milliseconds duration) {
  windows.setActiveWindow(window);
  auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    windows.resetIdle();
    std::this_thread::sleep_for(
        std::min<std::chrono::nanoseconds>(3s, end - std::chrono::steady_clock::now()));
  }
}

class WindowPage : public WindowTest {
 protected:
  // Screenshots of the whole window at both sizes, with crops of its main parts; at the wide
  // size the lists stand beside the settings, at the narrow one below them.
  void screenshots(const std::string& language) {
    struct Size {
      int width, height;
      bool twoColumns;
    };
    for (const Size& size : {Size{1040, 760, true}, Size{380, 480, false}}) {
      // In one column the settings are folded behind the status row.
      std::map<std::string, std::string> parts = {
          {".brand", "brand"}, {"#account", "account"}, {".total", "total"}};
      if (size.twoColumns) parts[".settings"] = "settings";
      screenshotAt(size.width, size.height, language, parts);
      Result<std::string> side = driver().find(".side");
      Result<std::string> lists = driver().find(".lists");
      ASSERT_TRUE(side && lists);
      std::optional<ElementRect> left = driver().rect(*side);
      std::optional<ElementRect> right = driver().rect(*lists);
      ASSERT_TRUE(left && right);
      if (size.twoColumns) {
        EXPECT_NEAR(left->y, right->y, 1) << size.width;
        EXPECT_GT(right->x, left->x + left->width) << size.width;
      } else {
        EXPECT_GE(right->y, left->y + left->height - 1) << size.width;
        EXPECT_LE(left->x + left->width, size.width) << "no sideways scrolling at " << size.width;
      }
    }
  }

  // Opens the connect address in the browser, signed in on the site with `session`; returns the
  // digits the site's page shows.
  std::string openOnSite(const std::string& address, const std::string& session,
                         std::optional<Process>& page) {
    SpawnOptions options;
    options.argv = {NODE_EXECUTABLE, SITE_CONNECT_PAGE, address, session, DevServer::shared().siteUrl()};
    options.pipes = {1};
    options.pipeInput = true;
    options.stderrPath = home() / "site-page.log";
    page = Process::spawn(options);
    if (!page) return "";
    std::optional<std::string> line = page->readLine(1, 60s);
    return line && line->starts_with("digits ") ? line->substr(7) : line.value_or("");
  }

  // Pauses with the pause button and checks the row's text against the stored pause.
  void pauseAndResume(const std::string& before, const std::string& after, const std::string& pauseText) {
    const int64_t clicked = nowMs();
    ASSERT_TRUE(clickOn("#pause-button"));
    ASSERT_TRUE(eventually([&] { return textOf("#pause-button").starts_with(before); }))
        << textOf("#pause-button");
    Json stored = settingsFile()["pausedUntilMs"];
    ASSERT_TRUE(stored.is_number_integer()) << dumpCompact(settingsFile());
    const int64_t until = stored.get<int64_t>();
    EXPECT_GE(until, clicked + 3600000 - 1000);
    EXPECT_LE(until, nowMs() + 3600000 + 1000);
    EXPECT_EQ(clockBetween(textOf("#pause-button"), before, after), localMinutesOf(until))
        << textOf("#pause-button");

    ASSERT_TRUE(clickOn("#pause-button"));
    waitForText("#pause-button", pauseText);
    EXPECT_FALSE(settingsFile().value("pausedUntilMs", Json()).is_number()) << dumpCompact(settingsFile());
  }
};

TEST_F(WindowPage, SwitchesAndPauseInEnglishAgreeWithSettingsAndTray) {
  ASSERT_NO_FATAL_FAILURE(startProgram());
  EXPECT_EQ(evaluate("return document.documentElement.lang;"), "en");
  waitForText("#status-text", "Recording off");
  EXPECT_TRUE(eventually([&] { return trayTooltip() == "Lumora — recording off"; })) << trayTooltip();
  EXPECT_TRUE(isHidden(driver(), "pause-row"));
  EXPECT_EQ(textOf("#apps-empty"), "Turn recording on, and this is where your time will show up.");

  ASSERT_TRUE(clickOn("#record-switch"));
  waitForText("#status-text", "Recording");
  EXPECT_EQ(driver().attribute(*driver().find("#record-switch"), "aria-checked"), "true");
  EXPECT_EQ(settingsFile()["recording"], true);
  EXPECT_TRUE(eventually([&] { return trayTooltip() == "Lumora — recording"; })) << trayTooltip();
  EXPECT_EQ(textOf("#apps-empty"),
            "Nothing yet. Work as usual: stretches under 30 seconds are not recorded.");
  waitForText("#pause-button", "Pause for an hour");

  ASSERT_TRUE(clickOn("#pause-button"));
  waitForText("#status-text", "Paused");
  EXPECT_TRUE(eventually([&] { return trayTooltip() == "Lumora — paused"; })) << trayTooltip();
  ASSERT_TRUE(clickOn("#pause-button"));
  waitForText("#status-text", "Recording");
  ASSERT_NO_FATAL_FAILURE(pauseAndResume("Paused until ", " · Resume", "Pause for an hour"));
  EXPECT_TRUE(eventually([&] { return trayTooltip() == "Lumora — recording"; })) << trayTooltip();

  // Ctrl+plus zooms the page (its CSS width shrinks), Ctrl+minus back, Ctrl+0 to its own size.
  std::vector<ScreenWindow> shown = shownWindows(display());
  auto main =
      std::find_if(shown.begin(), shown.end(), [](const ScreenWindow& w) { return !w.overrideRedirect; });
  ASSERT_NE(main, shown.end());
  const Json width = evaluate("return window.innerWidth;");
  ASSERT_TRUE(pressWithControl(display(), main->id, "plus"));
  EXPECT_TRUE(eventually([&] { return evaluate("return window.innerWidth;") < width; }));
  ASSERT_TRUE(pressWithControl(display(), main->id, "minus"));
  EXPECT_TRUE(eventually([&] { return evaluate("return window.innerWidth;") == width; }));
  ASSERT_TRUE(pressWithControl(display(), main->id, "plus"));
  ASSERT_TRUE(pressWithControl(display(), main->id, "0"));
  EXPECT_TRUE(eventually([&] { return evaluate("return window.innerWidth;") == width; }));

  // The autostart switch writes and removes the desktop's autostart entry.
  const std::filesystem::path entry = home() / "config" / "autostart" / "app.lumora.desktop";
  ASSERT_TRUE(clickOn("#autostart-switch"));
  EXPECT_TRUE(eventually(
      [&] { return driver().attribute(*driver().find("#autostart-switch"), "aria-checked") == "true"; }));
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_NE(readFile(entry).find("--hidden"), std::string::npos) << readFile(entry);
  ASSERT_TRUE(clickOn("#autostart-switch"));
  EXPECT_TRUE(eventually(
      [&] { return driver().attribute(*driver().find("#autostart-switch"), "aria-checked") == "false"; }));
  EXPECT_FALSE(std::filesystem::exists(entry));

  ASSERT_NO_FATAL_FAILURE(screenshots("en"));

  // The narrow window folds the other settings behind a toggle; the record switch stays in view.
  EXPECT_EQ(evaluate("return document.getElementById('autostart-switch').getClientRects().length;"), 0);
  ASSERT_TRUE(clickOn("#settings-toggle"));
  EXPECT_EQ(driver().attribute(*driver().find("#settings-toggle"), "aria-expanded"), "true");
  ASSERT_TRUE(clickOn("#record-switch"));
  waitForText("#status-text", "Recording off");
  EXPECT_EQ(settingsFile()["recording"], false);
  EXPECT_TRUE(eventually([&] { return trayTooltip() == "Lumora — recording off"; })) << trayTooltip();
  EXPECT_TRUE(isHidden(driver(), "pause-row"));
}

TEST_F(WindowPage, RussianPageShowsItsTextsAndPause) {
  Settings settings;
  settings.deviceId = "0e2e0a11";
  settings.recording = true;
  ASSERT_NO_FATAL_FAILURE(startProgram({.language = "ru", .settings = settings}));
  EXPECT_EQ(evaluate("return document.documentElement.lang;"), "ru");
  waitForText("#status-text", "Запись идет");
  EXPECT_TRUE(eventually([&] { return trayTooltip() == "Lumora — запись идет"; })) << trayTooltip();
  EXPECT_EQ(textOf("#record-label"), "Записывать с этого компьютера");
  EXPECT_EQ(textOf("#account-button"), "Подключить");
  waitForText("#pause-button", "Пауза на час");
  ASSERT_NO_FATAL_FAILURE(pauseAndResume("Пауза до ", " · Продолжить", "Пауза на час"));
  ASSERT_NO_FATAL_FAILURE(screenshots("ru"));
}

TEST_F(WindowPage, RecordedWindowsReachJournalAndAppsAndCanBeDeletedOrExcluded) {
  // The day starts twelve hours from now, so the window of today holds the last eleven hours
  // whatever the time of the run.
  const int64_t start = nowMs();
  Settings settings;
  settings.deviceId = "0e2e5e91";
  settings.recording = true;
  settings.dayStartHour = static_cast<uint32_t>((localMinutesOf(start) / 60 + 12) % 24);
  // An earlier stretch of another application, to compare durations and order with.
  Segment earlier;
  earlier.id = "0e2e5e91-" + std::to_string(start - 66 * 60000);
  earlier.startMs = start - 66 * 60000;
  earlier.endMs = start - 60000;
  earlier.app = "Ledger.EXE";
  earlier.title = "Accounts";
  std::filesystem::create_directories(dataDir() / "days");
  ASSERT_TRUE(appendSegment(systemFiles(), dataDir(), earlier));

  std::optional<testing::TestApp> notes = std::nullopt;
  std::optional<testing::TestApp> sketch = std::nullopt;
  ASSERT_NO_FATAL_FAILURE(startProgram({.settings = settings}));
  notes = startTestApp(X_WINDOW_CLIENT, home() / "apps", "quillpad", "Заметки — черновик", display());
  sketch = startTestApp(X_WINDOW_CLIENT, home() / "apps", "sketchpad", "Эскиз №2", display());
  ASSERT_TRUE(notes && sketch);
  std::optional<XTestWindows> windows = XTestWindows::open(display());
  ASSERT_TRUE(windows);

  // The stored stretch: "Ledger" without its extension, 1 h 5 min, the longest bar.
  EXPECT_TRUE(eventually([&] { return textOf("#apps li[data-label='Ledger'] .time") == "1 h 5 min"; }))
      << textOf("#apps");
  EXPECT_EQ(textOf("#journal li .name span:first-child"), "Ledger") << dumpCompact(evaluate("return view;"));
  ASSERT_NO_FATAL_FAILURE(screenshotAt(1040, 760, "en-journal", {{"#journal", "list"}}));

  workIn(*windows, notes->window, 33s);
  // The live stretch is listed at once with the "now" tag, before it is stored.
  EXPECT_EQ(textOf("#journal li.live .name span:first-child"), "quillpad");
  EXPECT_EQ(textOf("#journal li.live .tag"), "now");
  workIn(*windows, sketch->window, 1s);
  std::vector<Segment> stored;
  ASSERT_TRUE(eventually(
      [&] {
        stored = storedSegments();
        return stored.size() == 2;
      },
      10s));
  const Segment recorded = stored[1];
  EXPECT_EQ(recorded.app, "quillpad");
  EXPECT_GE(recorded.endMs - recorded.startMs, 30000);
  // Within one poll the page shows the stored stretch: name, times and duration.
  ASSERT_TRUE(
      eventually([&] { return textOf("#journal li.journal-row:not(.live) .name") == "quillpad"; }, 4s))
      << textOf("#journal");
  const std::string hint = textOf("#journal li.journal-row:not(.live) .range");
  const size_t dash = hint.find(" – ");
  ASSERT_NE(dash, std::string::npos) << hint;
  EXPECT_EQ(minutesOfClock(hint.substr(0, dash)), localMinutesOf(recorded.startMs)) << hint;
  EXPECT_EQ(minutesOfClock(hint.substr(dash + std::string(" – ").size())), localMinutesOf(recorded.endMs))
      << hint;
  EXPECT_EQ(textOf("#journal li.journal-row:not(.live) .time"), "< 1 min");
  EXPECT_EQ(textOf("#apps li[data-label='quillpad'] .time"), "< 1 min");
  EXPECT_EQ(evaluate("return [...document.querySelectorAll('#apps li')].map((row) => row.dataset.label);"),
            Json::array({"Ledger", "quillpad", "sketchpad"}));

  // Delete takes the row away at once and offers its undo; once that lapses the stretch goes out
  // of the day file and its id is queued for the account.
  ASSERT_TRUE(clickOn("#journal li.journal-row:not(.live) button"));
  EXPECT_EQ(textOf("#undo-text").rfind("Deleted \"quillpad\"", 0), 0u) << textOf("#undo-text");
  EXPECT_FALSE(isHidden(driver(), "undo-bar"));
  EXPECT_TRUE(eventually(
      [&] {
        std::vector<Segment> now = storedSegments();
        return std::none_of(now.begin(), now.end(), [&](const Segment& s) { return s.id == recorded.id; });
      },
      15s));
  EXPECT_TRUE(eventually([&] {
    Json deleted = syncFile().value("deleted", Json::array());
    return std::find(deleted.begin(), deleted.end(), Json(recorded.id)) != deleted.end();
  })) << dumpCompact(syncFile());
  EXPECT_TRUE(eventually([&] { return textOf("#apps li[data-label='quillpad']").empty(); }, 5s));

  // A stored stretch of the sketch application, then "Don't record" on its row.
  workIn(*windows, sketch->window, 32s);
  workIn(*windows, notes->window, 1s);
  Segment sketched;
  ASSERT_TRUE(eventually(
      [&] {
        for (const Segment& segment : storedSegments()) {
          if (segment.app == "sketchpad") sketched = segment;
        }
        return !sketched.id.empty();
      },
      10s));
  ASSERT_TRUE(eventually([&] { return !textOf("#apps li[data-label='sketchpad']").empty(); }, 5s));
  // The row's button only asks, in the row, naming the application and the time that would go; the
  // question's own button does it.
  const std::string exclude = "#apps li[data-label='sketchpad'] button.exclude";
  ASSERT_TRUE(clickOn(exclude));
  EXPECT_EQ(textOf("#apps li[data-label='sketchpad'] .ask-text"),
            "Stop recording sketchpad and delete " + textOf("#apps li[data-label='sketchpad'] .time") + "?");
  EXPECT_EQ(settingsFile().value("excluded", Json::array()), Json::array());
  ASSERT_TRUE(clickOn("#apps li[data-label='sketchpad'] .ask button.danger-strong"));
  EXPECT_TRUE(waitForText("#excluded li .name", "sketchpad"));
  EXPECT_FALSE(isHidden(driver(), "excluded-block"));
  EXPECT_EQ(settingsFile()["excluded"], Json::array({"sketchpad"}));
  std::vector<Segment> left = storedSegments();
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const Segment& s) { return s.app == "sketchpad"; }));
  Json deleted = syncFile().value("deleted", Json::array());
  EXPECT_NE(std::find(deleted.begin(), deleted.end(), Json(sketched.id)), deleted.end())
      << dumpCompact(deleted);
  EXPECT_TRUE(textOf("#apps li[data-label='sketchpad']").empty());
  // While excluded, the application in front is not recorded.
  workIn(*windows, sketch->window, 5s);
  EXPECT_EQ(textOf("#journal li.live"), "");

  // "Bring back" records it again.
  ASSERT_TRUE(clickOn("#excluded li button"));
  EXPECT_TRUE(eventually([&] { return isHidden(driver(), "excluded-block"); }));
  EXPECT_EQ(settingsFile()["excluded"], Json::array());
  windows->resetIdle();
  EXPECT_TRUE(
      eventually([&] { return textOf("#journal li.live .name span:first-child") == "sketchpad"; }, 10s))
      << textOf("#journal");

  notes->process.closeInput();
  sketch->process.closeInput();
}

// A port on loopback that takes connections and never answers on them, as a backend that hangs:
// the system completes each connection and the request waits for a reply that never comes.
class SilentServer {
 public:
  SilentServer() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(socket_, 64) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (socket_ >= 0) ::close(socket_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  bool listening() const { return port_ != 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// Asks the tray for its tooltip back to back from the moment it starts, keeping the longest time
// the program took to answer one.
class TrayProbe {
 public:
  explicit TrayProbe(std::function<std::string()> ask) {
    thread_ = std::thread([this, ask = std::move(ask)] {
      while (!stop_) {
        const auto start = std::chrono::steady_clock::now();
        const bool answered = !ask().empty();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        longest_ = std::max<int64_t>(longest_, took.count());
        if (answered) ++answers_;
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~TrayProbe() { stopNow(); }
  void stopNow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int64_t longestMs() const { return longest_; }
  int answers() const { return answers_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<int64_t> longest_ = 0;
  std::atomic<int> answers_ = 0;
  std::thread thread_;
};

// Disconnect tells the backend that the device is revoked, and a backend that hangs holds each
// of its two requests until their time limit. Meanwhile the account is gone already: the page's
// polls draw that, the tray answers, and the button stays pressed until Disconnect's own reply.
// With LUMORA_REPORT_FREEZE set the test waits for that reply and reports how long the tray took
// at most to answer while Disconnect ran.
TEST_F(WindowPage, DisconnectWaitingForAHungBackendLeavesTheWindowAndTheTrayAnswering) {
  SilentServer backend;
  ASSERT_TRUE(backend.listening());
  Settings settings;
  settings.deviceId = "0e2eacc1";
  const Account account{
      backend.url(), "anon",    "u-1",         "ann@example.com",
      "access",      "refresh", 4102444800000, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="};
  ASSERT_NO_FATAL_FAILURE(
      startProgram({.settings = settings, .siteUrl = backend.url(), .keyring = true, .account = account}));
  ASSERT_TRUE(waitForText("#account-title", "Connected: ann@example.com", 20s)) << textOf("#account");
  ASSERT_FALSE(trayTooltip().empty());
  const bool report = std::getenv("LUMORA_REPORT_FREEZE") != nullptr;
  TrayProbe probe([this] { return trayTooltip(60s); });

  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(clickOn("#account-button"));
  const char* pendingDisconnect =
      "const button = document.getElementById('account-button');"
      "return button.getAttribute('aria-busy') === 'true' && button.textContent.trim() === 'Connect';";
  ASSERT_TRUE(eventually([&] { return evaluate(pendingDisconnect) == true; }, 10s)) << textOf("#account");
  const int answered = probe.answers();
  ASSERT_TRUE(eventually([&] { return probe.answers() > answered; }, 5s));
  EXPECT_EQ(evaluate(pendingDisconnect), true) << "the tray answered while Disconnect waited";
  if (!report) return;

  ASSERT_TRUE(eventually(
      [&] {
        return evaluate(
                   "return document.getElementById('account-button')"
                   ".getAttribute('aria-busy') === null;") == true;
      },
      90s));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
  probe.stopNow();
  std::printf("disconnect against a hung backend: %lld ms; the tray's longest answer meanwhile: %lld ms\n",
              static_cast<long long>(took.count()), static_cast<long long>(probe.longestMs()));
}

TEST_F(WindowPage, AccountConnectsThroughTheSiteAndGoalPickerSendsTheRule) {
  DevServer& server = DevServer::shared();
  server.reset();
  DevUser user = server.createUser("ann@example.com");
  Json goal = server.addGoal(user.id, {{"name", "Writing"}});
  ASSERT_TRUE(goal.is_object());
  const std::string goalId = goal.value("id", "");

  Settings settings;
  settings.deviceId = "0e2eacc0";
  settings.recording = true;
  ASSERT_NO_FATAL_FAILURE(startProgram({.settings = settings, .siteUrl = server.siteUrl(), .keyring = true}));
  std::optional<testing::TestApp> notes =
      startTestApp(X_WINDOW_CLIENT, home() / "apps", "quillpad", "Глава 3", display());
  ASSERT_TRUE(notes);
  std::optional<XTestWindows> windows = XTestWindows::open(display());
  ASSERT_TRUE(windows);
  windows->setActiveWindow(notes->window);
  windows->resetIdle();
  waitForText("#account-button", "Connect");
  // Connect: the window's digits are those of the site's page at the address given to the browser.
  ASSERT_TRUE(clickOn("#account-button"));
  waitForText("#account-title", "Confirm in your browser");
  std::string digits = textOf("#account-digits");
  EXPECT_EQ(digits.size(), 4u) << digits;
  ASSERT_TRUE(eventually([&] { return openedAddresses().size() == 1; })) << readFile(home() / "opened.txt");
  // The browser is given a private page, never the address with its secret.
  const std::string first = openedAddresses()[0];
  const std::filesystem::path page = dataDir() / "connect.html";
  EXPECT_EQ(first, page.string());
  EXPECT_NE(readFile(page).find("url=" + server.siteUrl() + "/en/connect#c="), std::string::npos)
      << readFile(page);
  std::optional<Process> firstPage;
  EXPECT_EQ(openOnSite(first, user.siteSession, firstPage), digits) << readFile(home() / "site-page.log");

  // Cancel drops the link: confirming it on the site afterwards connects nothing.
  ASSERT_TRUE(clickOn("#account-button"));
  waitForText("#account-title", "Lumora account");
  EXPECT_TRUE(isHidden(driver(), "account-digits"));
  if (firstPage) {
    firstPage->writeInput("confirm\n");
    EXPECT_EQ(firstPage->readLine(1, 30s), "confirmed");
    firstPage->closeInput();
  }
  // The sync worker's first pass without the link takes the link's page away; from then on no
  // pass can poll the link and connect with it.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(page); }, 10s))
      << "the page of a cancelled link stays";
  EXPECT_EQ(textOf("#account-title"), "Lumora account");
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "account.bin"));

  // Connect again and confirm on the site: the account box turns to the account's e-mail.
  ASSERT_TRUE(clickOn("#account-button"));
  waitForText("#account-title", "Confirm in your browser");
  digits = textOf("#account-digits");
  ASSERT_TRUE(eventually([&] { return openedAddresses().size() == 2; }));
  std::optional<Process> secondPage;
  EXPECT_EQ(openOnSite(openedAddresses()[1], user.siteSession, secondPage), digits)
      << readFile(home() / "site-page.log");
  ASSERT_TRUE(secondPage);
  secondPage->writeInput("confirm\n");
  EXPECT_EQ(secondPage->readLine(1, 30s), "confirmed");
  secondPage->closeInput();
  ASSERT_TRUE(waitForText("#account-title", "Connected: ann@example.com", 20s));
  EXPECT_EQ(textOf("#account-button"), "Disconnect");
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dataDir() / "account.bin"); }, 5s));

  // With the account's goals pulled, the application's row offers them.
  const std::string picker = "#apps li[data-label='quillpad'] select.goal";
  ASSERT_TRUE(eventually([&] { return driver().find(picker).has_value(); }, 20s)) << textOf("#apps");
  Result<std::string> select = driver().find(picker);
  ASSERT_TRUE(select);
  EXPECT_EQ(driver().attribute(*select, "aria-label"), "Goal for \"quillpad\"");
  // The hint names the last sync cycle: it changes once the page shows a cycle after this one.
  const std::string hintBefore = textOf("#account-hint");
  ASSERT_TRUE(driver().selectOption(*select, goalId));
  const std::string value = "return document.querySelector(\"" + picker + "\").value;";
  EXPECT_TRUE(eventually([&] { return evaluate(value) == goalId; }));
  // The rule reaches the account with the next sync cycle, and the choice holds through the
  // polls and the pull of rules that follow it.
  EXPECT_TRUE(eventually(
      [&] {
        for (const Json& rule : server.rows("activity_rules", user.id)) {
          if (rule.value("goal_id", Json()) == goalId && rule.value("kind", "") == "app") return true;
        }
        return false;
      },
      90s))
      << dumpCompact(server.rows("activity_rules", user.id));
  EXPECT_TRUE(eventually([&] { return textOf("#account-hint") != hintBefore; }, 90s)) << hintBefore;
  EXPECT_EQ(evaluate(value), goalId);

  // Disconnect: the box offers Connect again, the account's files go, the device is revoked.
  ASSERT_TRUE(clickOn("#account-button"));
  waitForText("#account-title", "Lumora account");
  EXPECT_EQ(textOf("#account-button"), "Connect");
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "account.bin"));
  EXPECT_FALSE(driver().find(picker).has_value());
  EXPECT_TRUE(eventually([&] {
    for (const Json& device : server.rows("devices", user.id)) {
      if (device.value("id", "") == "0e2eacc0" && device.value("revoked_at", Json()).is_string()) return true;
    }
    return false;
  })) << dumpCompact(server.rows("devices", user.id));
  notes->process.closeInput();
}

// A connected account with goals and a day of applications and sites, in the real window at both
// sizes: screenshots for people to look at, the layout checks of the page tests run in this web
// view, and the goal picker's open list as the desktop draws it.
class ConnectedWindow : public WindowPage, public ::testing::WithParamInterface<std::string> {};

TEST_P(ConnectedWindow, ShowsGoalsAtBothSizesWithoutLayoutFaultsAndWithADarkPickerList) {
  const std::string language = GetParam();
  const bool russian = language == "ru";
  DevServer& server = DevServer::shared();
  server.reset();
  DevUser user = server.createUser("anna.karenina-vronskaya@correspondence.example-company.com");
  for (const char* name : {"Thesis", "Side project", "Reading"}) {
    ASSERT_TRUE(server.addGoal(user.id, {{"name", name}}).is_object());
  }

  // Stored stretches of the last hours; the day starts twelve hours from now, so they are today's.
  const int64_t start = nowMs();
  Settings settings;
  settings.deviceId = "0e2e1a70";
  settings.recording = true;
  settings.dayStartHour = static_cast<uint32_t>((localMinutesOf(start) / 60 + 12) % 24);
  settings.excluded = {"zoom"};
  struct Stretch {
    const char* app;
    const char* site;
    const char* page;
    int minutes;
  };
  const Stretch stretches[] = {{"firefox-esr", "stackoverflow.com", "How do I keep focus in a list?", 70},
                               {"code", nullptr, nullptr, 56},
                               {"soffice.bin", nullptr, nullptr, 42},
                               {"firefox-esr", "github.com", "lumora/desktop", 45},
                               {"telegram-desktop", nullptr, nullptr, 39},
                               {"gimp", nullptr, nullptr, 12}};
  std::filesystem::create_directories(dataDir() / "days");
  int64_t at = start - 6 * 3600000LL;
  for (const Stretch& stretch : stretches) {
    Segment segment;
    segment.id = settings.deviceId + "-" + std::to_string(at);
    segment.startMs = at;
    segment.endMs = at + stretch.minutes * 60000LL;
    segment.app = stretch.app;
    segment.title = "Work";
    if (stretch.site) segment.site = stretch.site;
    if (stretch.page) segment.page = stretch.page;
    ASSERT_TRUE(appendSegment(systemFiles(), dataDir(), segment));
    at = segment.endMs + 60000;
  }
  ASSERT_NO_FATAL_FAILURE(startProgram(
      {.language = language, .settings = settings, .siteUrl = server.siteUrl(), .keyring = true}));

  ASSERT_TRUE(clickOn("#account-button"));
  ASSERT_TRUE(waitForText("#account-title", russian ? "Подтвердите в браузере" : "Confirm in your browser"));
  ASSERT_TRUE(eventually([&] { return openedAddresses().size() == 1; }));
  std::optional<Process> sitePage;
  EXPECT_EQ(openOnSite(openedAddresses()[0], user.siteSession, sitePage), textOf("#account-digits"))
      << readFile(home() / "site-page.log");
  ASSERT_TRUE(sitePage);
  sitePage->writeInput("confirm\n");
  EXPECT_EQ(sitePage->readLine(1, 30s), "confirmed");
  sitePage->closeInput();
  ASSERT_TRUE(waitForText("#account-title", (russian ? "Подключено: " : "Connected: ") + user.email, 20s));
  ASSERT_TRUE(eventually(
      [&] { return evaluate("return document.querySelectorAll('#apps select.goal').length;") == 6; }, 30s))
      << textOf("#apps");

  const std::string source = readFile(LAYOUT_FAULTS_SCRIPT);
  const std::string layoutFaults =
      source.substr(source.find("function layoutFaults")) + "\nreturn layoutFaults();";
  const std::filesystem::path folder = LUMORA_ARTIFACTS_DIR;
  const std::string prefix = "connected-" + language;
  for (auto [width, height] : {std::pair{1040, 760}, std::pair{380, 480}}) {
    ASSERT_NO_FATAL_FAILURE(
        screenshotAt(width, height, prefix, {{"#account", "account"}, {"#apps", "apps"}}));
    EXPECT_EQ(evaluate(layoutFaults), Json::array()) << width << "x" << height;
    // Each list from its heading down, as the user scrolls to it.
    for (const char* list : {"apps", "journal"}) {
      evaluate("document.getElementById(arguments[0]).scrollIntoView({block: 'start'}); return null;",
               Json::array({std::string(list) + "-title"}));
      ASSERT_TRUE(driver().waitForPaint());
      Result<std::string> shot = driver().screenshot();
      ASSERT_TRUE(shot) << shot.error();
      writeFile(folder / (prefix + "-" + std::to_string(width) + "x" + std::to_string(height) + "-" + list +
                          "-view.png"),
                *shot);
    }
    evaluate("window.scrollTo(0, 0); document.querySelector('.lists').scrollTop = 0; return null;");
  }

  // The open list of a goal picker is a popup the desktop draws outside the page, dark as well.
  ASSERT_TRUE(driver().setWindowSize(1040, 760));
  ASSERT_TRUE(driver().waitForPaint());
  const std::vector<ScreenWindow> before = shownWindows(display());
  // A real click: WebDriver's own clicks are handled inside the web view, where no popup opens.
  ASSERT_EQ(before.size(), 1u);
  Json box = evaluate(
      "const r = document.querySelector('#apps select.goal').getBoundingClientRect();"
      "return [r.x + r.width / 2, r.y + r.height / 2];");
  ASSERT_TRUE(box.is_array() && box.size() == 2);
  ASSERT_TRUE(clickOnScreen(display(), before[0].x + static_cast<int>(box[0].get<double>()),
                            before[0].y + static_cast<int>(box[1].get<double>())));
  std::optional<ScreenWindow> popup;
  ASSERT_TRUE(eventually(
      [&] {
        for (const ScreenWindow& window : shownWindows(display())) {
          bool known = std::any_of(before.begin(), before.end(),
                                   [&](const ScreenWindow& old) { return old.id == window.id; });
          if (!known && window.width > 20 && window.height > 20) popup = window;
        }
        return popup.has_value();
      },
      5s))
      << "the list did not open";
  // The list is drawn once its part of the screen is no longer of one colour.
  std::optional<Screen> screen;
  ASSERT_TRUE(eventually(
      [&] {
        screen = captureScreen(display());
        return screen && !plainColour(*screen, *popup);
      },
      5s))
      << "the open list was not drawn";
  EXPECT_TRUE(writeScreenPng(*screen, folder / (prefix + "-picker-open.png")));
  // GTK draws the list in its theme, whatever the page's color-scheme says: the window has to ask
  // GTK for the dark variant.
  EXPECT_LT(meanLuminance(*screen, *popup), 0.3) << "the open list is light";
}

INSTANTIATE_TEST_SUITE_P(Languages, ConnectedWindow, ::testing::Values("en", "ru"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace lumora::testing
