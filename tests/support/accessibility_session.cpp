#include "support/accessibility_session.h"

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "support/session_bus.h"
#include "support/x_display.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;
struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectDeleter>;

ConnectionPtr connectTo(const std::string& address) {
  ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (connection) g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

VariantPtr call(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const char* replyType) {
  return VariantPtr(g_dbus_connection_call_sync(connection, destination, path, interface, method, parameters,
                                                replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
}

uint32_t ownerPid(GDBusConnection* connection, const char* name) {
  VariantPtr reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
  guint32 pid = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &pid);
  return pid;
}

// Stops a process that this test did not start itself (the bus starts it) but that belongs to
// the session, and waits for it to go.
void stopByPid(pid_t pid) {
  if (pid <= 0 || kill(pid, SIGTERM) != 0) return;
  for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
    if (kill(pid, 0) != 0) return;
  }
  kill(pid, SIGKILL);
}

std::string windowTitle(Display* display, Window window) {
  Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &items, &after,
                         &data) == Success &&
      data) {
    title.assign(reinterpret_cast<const char*>(data), items);
  }
  if (data) XFree(data);
  return title;
}

}  // namespace

std::unique_ptr<AccessibilitySession> AccessibilitySession::start(const std::filesystem::path& root,
                                                                  std::string* error) {
  std::optional<Xvfb> xvfb = Xvfb::start(error);
  if (!xvfb) return nullptr;
  // The accessibility bus's socket goes into the runtime folder and its settings into memory, so
  // that neither meets those of another session on this machine.
  std::filesystem::create_directories(root / "run");
  chmod((root / "run").c_str(), 0700);
  SpawnOptions options;
  options.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=3"};
  options.pipes = {3};
  options.stderrPath = root / "bus.err";
  options.environment = environmentWith({
      {"DISPLAY", xvfb->display()},
      {"HOME", root.string()},
      {"XDG_RUNTIME_DIR", (root / "run").string()},
      {"GSETTINGS_BACKEND", "memory"},
  });
  std::optional<Process> bus = Process::spawn(options, error);
  if (!bus) return nullptr;
  std::optional<std::string> address = bus->readLine(3, 10s);
  if (!address) {
    if (error) *error = "the session bus gave no address";
    return nullptr;
  }
  return std::unique_ptr<AccessibilitySession>(
      new AccessibilitySession(root, std::move(*xvfb), std::move(*bus), std::move(*address)));
}

AccessibilitySession::~AccessibilitySession() {
  if (chromium_) chromium_->stop(SIGTERM);
  if (firefox_) firefox_->stop(SIGTERM);
  if (ConnectionPtr session = connectTo(busAddress_)) {
    stopByPid(static_cast<pid_t>(ownerPid(session.get(), "org.a11y.Bus")));
  }
}

std::vector<std::string> AccessibilitySession::environment(
    const std::map<std::string, std::optional<std::string>>& changes) const {
  std::map<std::string, std::optional<std::string>> all = sessionEnvironment(display(), busAddress_, root_);
  // Programs here put their trees on the session's own accessibility bus, and what they read of
  // the session's settings stays in memory.
  all["NO_AT_BRIDGE"] = std::nullopt;
  all["AT_SPI_BUS_ADDRESS"] = std::nullopt;
  all["ACCESSIBILITY_ENABLED"] = std::nullopt;
  all["GSETTINGS_BACKEND"] = "memory";
  for (const auto& [name, value] : changes) all[name] = value;
  return environmentWith(all);
}

std::optional<bool> AccessibilitySession::accessibilityEnabled() {
  ConnectionPtr session = connectTo(busAddress_);
  if (!session) return std::nullopt;
  VariantPtr reply = call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                          "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)");
  if (!reply) return std::nullopt;
  VariantPtr value(g_variant_get_child_value(reply.get(), 0));
  VariantPtr inner(g_variant_get_variant(value.get()));
  return g_variant_get_boolean(inner.get()) != FALSE;
}

void AccessibilitySession::setAccessibilityEnabled(bool enabled) {
  if (ConnectionPtr session = connectTo(busAddress_)) {
    call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
         g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)), nullptr);
  }
}

bool AccessibilitySession::waitUntilAccessibilityEnabled(std::chrono::milliseconds timeout) {
  for (auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    if (accessibilityEnabled() == true) return true;
  }
  return false;
}

std::vector<std::string> AccessibilitySession::chromiumArguments() const {
  std::vector<std::string> arguments = {"chromium"};
  // Chromium's sandbox refuses to run as root.
  if (geteuid() == 0) arguments.push_back("--no-sandbox");
  for (const char* flag : {"--disable-gpu", "--no-first-run", "--no-default-browser-check",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--password-store=basic", "--host-resolver-rules=MAP * ~NOTFOUND"}) {
    arguments.emplace_back(flag);
  }
  arguments.push_back("--user-data-dir=" + (root_ / "chromium").string());
  return arguments;
}

bool AccessibilitySession::startChromium(const std::string& address, std::string* error) {
  SpawnOptions options;
  options.argv = chromiumArguments();
  options.argv.push_back(address);
  options.environment = environment();
  options.stdoutPath = root_ / "chromium.out";
  options.stderrPath = root_ / "chromium.out";
  chromium_ = Process::spawn(options, error);
  return chromium_.has_value();
}

bool AccessibilitySession::openInChromium(const std::vector<std::string>& arguments) {
  SpawnOptions options;
  options.argv = chromiumArguments();
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.environment = environment();
  options.stdoutPath = root_ / "chromium.out";
  options.stderrPath = root_ / "chromium.out";
  std::optional<Process> opener = Process::spawn(options);
  if (!opener) return false;
  // It hands its arguments to the running browser and ends.
  std::optional<int> status = opener->wait(30s);
  return status && exitCodeOf(*status) == 0;
}

bool AccessibilitySession::startFirefox(const std::string& address, std::string* error) {
  std::filesystem::path profile = root_ / "firefox";
  std::filesystem::create_directories(profile);
  // Every connection goes to a proxy on loopback that is not there, and nothing is fetched on
  // the browser's own account.
  std::ofstream prefs(profile / "user.js");
  for (const char* pref : {
           R"(user_pref("network.proxy.type", 1);)",
           R"(user_pref("network.proxy.http", "127.0.0.1");)",
           R"(user_pref("network.proxy.http_port", 9);)",
           R"(user_pref("network.proxy.ssl", "127.0.0.1");)",
           R"(user_pref("network.proxy.ssl_port", 9);)",
           R"(user_pref("network.proxy.share_proxy_settings", true);)",
           R"(user_pref("network.trr.mode", 5);)",
           R"(user_pref("network.dns.disablePrefetch", true);)",
           R"(user_pref("network.prefetch-next", false);)",
           R"(user_pref("browser.shell.checkDefaultBrowser", false);)",
           R"(user_pref("browser.startup.homepage_override.mstone", "ignore");)",
           R"(user_pref("browser.aboutwelcome.enabled", false);)",
           R"(user_pref("datareporting.policy.dataSubmissionEnabled", false);)",
           R"(user_pref("datareporting.healthreport.uploadEnabled", false);)",
           R"(user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);)",
           R"(user_pref("app.update.auto", false);)",
           R"(user_pref("extensions.update.enabled", false);)",
           R"(user_pref("browser.safebrowsing.malware.enabled", false);)",
           R"(user_pref("browser.safebrowsing.phishing.enabled", false);)",
           R"(user_pref("browser.newtabpage.enabled", false);)",
       }) {
    prefs << pref << '\n';
  }
  prefs.close();
  SpawnOptions options;
  options.argv = {"firefox-esr", "--no-remote", "--new-instance", "--profile", profile.string(), address};
  options.environment = environment({{"MOZ_DISABLE_NONLOCAL_CONNECTIONS", "1"}});
  options.stdoutPath = root_ / "firefox.out";
  options.stderrPath = root_ / "firefox.out";
  firefox_ = Process::spawn(options, error);
  return firefox_.has_value();
}

std::optional<std::string> AccessibilitySession::accessibilityBusAddress() {
  ConnectionPtr session = connectTo(busAddress_);
  if (!session) return std::nullopt;
  VariantPtr reply =
      call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)");
  if (!reply) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return std::string(address);
}

bool AccessibilitySession::waitForChromiumFrame(const std::string& name, std::chrono::milliseconds timeout) {
  std::optional<std::string> address = accessibilityBusAddress();
  if (!address || !chromium_) return false;
  ConnectionPtr bus = connectTo(*address);
  if (!bus) return false;
  auto end = Clock::now() + timeout;
  // Only names are read here: asking for anything more would wake Chromium's whole tree, which
  // is the program's own job.
  for (; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
    VariantPtr programs = call(bus.get(), "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                               "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
    if (!programs) continue;
    GVariantIter* iter = nullptr;
    g_variant_get(programs.get(), "(a(so))", &iter);
    const gchar* program = nullptr;
    const gchar* path = nullptr;
    bool found = false;
    while (!found && g_variant_iter_loop(iter, "(&s&o)", &program, &path)) {
      if (ownerPid(bus.get(), program) != static_cast<uint32_t>(chromium_->pid())) continue;
      VariantPtr frames =
          call(bus.get(), program, path, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
      if (!frames) continue;
      GVariantIter* frameIter = nullptr;
      g_variant_get(frames.get(), "(a(so))", &frameIter);
      const gchar* frameBus = nullptr;
      const gchar* framePath = nullptr;
      while (!found && g_variant_iter_loop(frameIter, "(&s&o)", &frameBus, &framePath)) {
        VariantPtr frameName = call(bus.get(), frameBus, framePath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)");
        if (!frameName) continue;
        VariantPtr value(g_variant_get_child_value(frameName.get(), 0));
        VariantPtr text(g_variant_get_variant(value.get()));
        found = std::string_view(g_variant_get_string(text.get(), nullptr)).starts_with(name);
      }
      g_variant_iter_free(frameIter);
    }
    g_variant_iter_free(iter);
    if (found) return true;
  }
  return false;
}

std::optional<uint64_t> AccessibilitySession::waitForWindow(const std::string& title,
                                                            std::chrono::milliseconds timeout) {
  Display* x = openTestDisplay(display());
  if (!x) return std::nullopt;
  std::optional<uint64_t> found;
  for (auto end = Clock::now() + timeout; !found && Clock::now() < end; std::this_thread::sleep_for(100ms)) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) continue;
    for (unsigned int i = 0; i < count && !found; ++i) {
      if (windowTitle(x, children[i]) == title) found = children[i];
    }
    if (children) XFree(children);
  }
  XCloseDisplay(x);
  return found;
}

void AccessibilitySessionTest::SetUp() {
  std::string error;
  session = AccessibilitySession::start(tmp.path(), &error);
  ASSERT_TRUE(session) << error;
  display_.emplace("DISPLAY", session->display().c_str());
  bus_.emplace("DBUS_SESSION_BUS_ADDRESS", session->busAddress().c_str());
  windows = XTestWindows::open(session->display());
  ASSERT_TRUE(windows);
}

}  // namespace lumora::testing
