#include "window_fixture.h"

#include <time.h>

#include <sstream>

#include "store/data_files.h"
#include "store/day_files.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kDayMs = 24LL * 3600 * 1000;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

GVariant* callSync(GDBusConnection* connection, const std::string& service, const char* path,
                   const char* interface, const char* method, GVariant* parameters,
                   std::chrono::milliseconds timeout = 5s) {
  return g_dbus_connection_call_sync(connection, service.c_str(), path, interface, method, parameters,
                                     nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()),
                                     nullptr, nullptr);
}

}  // namespace

std::optional<int> minutesOfClock(const std::string& text) {
  int hours = 0;
  int minutes = 0;
  int used = 0;
  // English writes the hour without a leading zero ("9:05 PM"), Russian with one ("09:05").
  if (std::sscanf(text.c_str(), "%2d:%2d%n", &hours, &minutes, &used) != 2 || used < 4) return std::nullopt;
  std::string rest = text.substr(static_cast<std::size_t>(used));
  // Between the minutes and the day half there may be a space, a no-break space or a narrow one.
  for (std::string_view space : {" ", "\u00a0", "\u202f"}) {
    if (rest.starts_with(space)) rest = rest.substr(space.size());
  }
  if (rest == "AM" || rest == "PM") {
    if (hours < 1 || hours > 12) return std::nullopt;
    hours = hours % 12 + (rest == "PM" ? 12 : 0);
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return hours * 60 + minutes;
}

int localMinutesOf(int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local.tm_hour * 60 + local.tm_min;
}

void WindowTest::TearDown() {
  driver_.reset();
  trayHost_.reset();
  keyring_.reset();
  bus_.reset();
}

void WindowTest::startBrowserStandIn() {
  // The desktop's default browser is a script that notes the address it was given.
  std::filesystem::path script = home() / "bin" / "test-browser";
  std::filesystem::create_directories(script.parent_path());
  writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (home() / "opened.txt").string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  writeFile(home() / "data" / "applications" / "lumora-test-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  writeFile(home() / "config" / "mimeapps.list",
            "[Default Applications]\nx-scheme-handler/http=lumora-test-browser.desktop\n"
            "x-scheme-handler/https=lumora-test-browser.desktop\n");
}

void WindowTest::startProgram(const WindowOptions& options) {
  std::string error;
  xvfb_ = Xvfb::start(&error);
  ASSERT_TRUE(xvfb_) << error;
  bus_ = SessionBus::start(home(), &error);
  ASSERT_TRUE(bus_) << error;
  // The notification host is there before the program, as on a desktop.
  trayHost_ = TrayHost::start(*bus_, &error);
  ASSERT_TRUE(trayHost_) << error;
  if (options.keyring) {
    // The account record is sealed with the Secret Service.
    keyring_ = Keyring::start(*bus_, home(), &error);
    ASSERT_TRUE(keyring_) << error;
  }
  if (options.account) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str());
    std::filesystem::create_directories(dataDir());
    ASSERT_TRUE(saveAccount(systemFiles(), dataDir() / "account.bin", *options.account));
  }
  startBrowserStandIn();
  if (options.settings) {
    std::filesystem::create_directories(dataDir());
    ASSERT_TRUE(saveSettings(systemFiles(), dataDir(), *options.settings));
  }
  const bool russian = options.language == "ru";
  // The web view reports the language of the process's locale, so a Russian run needs a Russian
  // locale; one is built for this test alone rather than relying on the machine's.
  const std::filesystem::path locales = home() / "locale";
  if (russian) {
    std::filesystem::create_directories(locales);
    SpawnOptions localeOptions;
    localeOptions.argv = {"localedef", "-i", "ru_RU", "-f", "UTF-8", (locales / "ru_RU.UTF-8").string()};
    localeOptions.stdoutPath = home() / "localedef.log";
    localeOptions.stderrPath = home() / "localedef.log";
    std::optional<Process> localedef = Process::spawn(localeOptions, &error);
    ASSERT_TRUE(localedef) << error;
    std::optional<int> status = localedef->wait(60s);
    ASSERT_TRUE(status && exitCodeOf(*status) == 0) << readFile(home() / "localedef.log");
  }
  std::map<std::string, std::optional<std::string>> variables =
      sessionEnvironment(xvfb_->display(), bus_->address(), home());
  variables["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share";
  variables["XDG_CURRENT_DESKTOP"] = std::nullopt;
  variables["LANG"] = russian ? "ru_RU.UTF-8" : "C.UTF-8";
  variables["LANGUAGE"] = std::nullopt;
  variables["LOCPATH"] = russian ? std::optional<std::string>(locales.string()) : std::nullopt;
  variables["LC_MESSAGES"] = std::nullopt;
  variables["LUMORA_SITE_URL"] = options.siteUrl;
  variables["WEBKIT_INSPECTOR_SERVER"] = std::nullopt;
  variables["WEBKIT_INSPECTOR_HTTP_SERVER"] = std::nullopt;
  const std::vector<std::string> environment = environmentWith(variables);
  std::optional<WebDriverClient> started = WebDriverClient::start(environment, home() / "driver.log", &error);
  ASSERT_TRUE(started) << error;
  driver_.emplace(std::move(*started));
  Result<void> session = driver_->newSession(LUMORA_EXE, {"--automation"});
  ASSERT_TRUE(session) << session.error() << "\n" << readFile(home() / "driver.log");
  // The page has drawn its first view once the status line has a text.
  ASSERT_TRUE(eventually([&] { return !textOf("#status-text").empty(); }, 20s));
}

std::vector<std::string> WindowTest::openedAddresses() const {
  std::vector<std::string> addresses;
  std::istringstream lines(readFile(home() / "opened.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) addresses.push_back(line);
  }
  return addresses;
}

Json WindowTest::settingsFile() const {
  return parseJsonStrict(readFile(dataDir() / "settings.json")).value_or(Json::object());
}

Json WindowTest::syncFile() const {
  return parseJsonStrict(readFile(dataDir() / "sync.json")).value_or(Json::object());
}

std::vector<Segment> WindowTest::storedSegments() const {
  const int64_t now = nowMs();
  return loadRange(systemFiles(), dataDir(), now - kDayMs, now + kDayMs);
}

std::string WindowTest::trayTooltip(std::chrono::milliseconds timeout) {
  if (trayService_.empty()) trayService_ = trayHost_->nextItem(20s).value_or("");
  if (trayService_.empty()) return "";
  GVariant* reply =
      callSync(bus_->connection(), trayService_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
               "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), timeout);
  if (!reply) return "";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const char* title = nullptr;
  g_variant_get_child(value, 2, "&s", &title);
  std::string text = title ? title : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

std::string WindowTest::textOf(const std::string& css) {
  // The page's own rendered text: WebDriver's element text takes a name cut short with an
  // ellipsis box for an invisible one.
  Result<Json> text = driver_->execute(
      "const node = document.querySelector(arguments[0]); return node ? node.innerText.trim() : '';",
      Json::array({css}));
  return text && text->is_string() ? text->get<std::string>() : "";
}

bool WindowTest::clickOn(const std::string& css) {
  Result<std::string> element = driver_->find(css);
  if (!element) {
    ADD_FAILURE() << element.error();
    return false;
  }
  Result<void> clicked = driver_->click(*element);
  EXPECT_TRUE(clicked) << css << ": " << (clicked ? "" : clicked.error());
  return clicked.has_value();
}

bool WindowTest::waitForText(const std::string& css, const std::string& text,
                             std::chrono::milliseconds limit) {
  bool seen = eventually([&] { return textOf(css) == text; }, limit);
  EXPECT_TRUE(seen) << css << " reads \"" << textOf(css) << "\", not \"" << text << "\"";
  return seen;
}

Json WindowTest::evaluate(const std::string& script, const Json& args) {
  Result<Json> value = driver_->execute(script, args);
  EXPECT_TRUE(value) << value.error();
  return value ? *value : Json();
}

void WindowTest::screenshotAt(int width, int height, const std::string& prefix,
                              const std::map<std::string, std::string>& elements) {
  ASSERT_TRUE(driver_->setWindowSize(width, height));
  ASSERT_TRUE(eventually([&] {
    Json size = evaluate("return [window.innerWidth, window.innerHeight];");
    return size == Json::array({width, height});
  })) << dumpCompact(evaluate("return [window.innerWidth, window.innerHeight];"));
  ASSERT_TRUE(driver_->waitForPaint());
  Result<std::string> png = driver_->screenshot();
  ASSERT_TRUE(png) << png.error();
  std::filesystem::path folder = LUMORA_ARTIFACTS_DIR;
  std::filesystem::create_directories(folder);
  const std::string base = prefix + "-" + std::to_string(width) + "x" + std::to_string(height);
  writeFile(folder / (base + ".png"), *png);
  // Each part is cut from a screenshot taken with the part scrolled into view.
  for (const auto& [css, name] : elements) {
    Json box = evaluate(
        "const node = document.querySelector(arguments[0]); node.scrollIntoView({block: 'nearest'});"
        "const r = node.getBoundingClientRect(); return [r.x, r.y, r.width, r.height];",
        Json::array({css}));
    ASSERT_TRUE(box.is_array() && box.size() == 4) << css;
    ASSERT_TRUE(driver_->waitForPaint());
    Result<std::string> shot = driver_->screenshot();
    ASSERT_TRUE(shot) << shot.error();
    ElementRect rect{box[0].get<double>(), box[1].get<double>(), box[2].get<double>(), box[3].get<double>()};
    EXPECT_TRUE(writePngCrop(*shot, rect, folder / (base + "-" + name + ".png"))) << css;
  }
  evaluate("window.scrollTo(0, 0); return null;");
}

}  // namespace lumora::testing
