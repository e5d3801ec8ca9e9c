#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "../collector/x_test_windows.h"
#include "store/data_files.h"
#include "store/day_files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "util/json.h"
#include "util/local_time.h"

// Xlib comes last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::readFile;
using testing::TempDir;
using testing::Xvfb;

constexpr char kWatcherXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// Runs the test's own main context until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(20000);
  }
  return true;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    xvfb_ = Xvfb::start(&error);
    ASSERT_TRUE(xvfb_) << error;
    bus_ = Process::spawn({{"dbus-daemon", "--session", "--print-address", "--nofork"}, {}, {}, {}, {1}},
                          &error);
    ASSERT_TRUE(bus_) << error;
    std::optional<std::string> address = bus_->readLine(1, 10s);
    ASSERT_TRUE(address);
    address_ = *address;
    GError* gerror = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &gerror);
    ASSERT_TRUE(connection_) << gerror->message;
    display_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_TRUE(display_);
  }

  void TearDown() override {
    for (auto& program : programs_) program.stop(SIGKILL, 1s);
    if (display_) XCloseDisplay(display_);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  std::vector<std::string> environment() const {
    return testing::environmentWith({{"DISPLAY", xvfb_->display()},
                                     {"DBUS_SESSION_BUS_ADDRESS", address_},
                                     {"XDG_DATA_HOME", (home_.path() / "data").string()},
                                     {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                     {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
                                     {"HOME", home_.path().string()},
                                     {"LANG", "C.UTF-8"},
                                     {"LC_ALL", std::nullopt},
                                     {"LC_MESSAGES", std::nullopt},
                                     {"NO_AT_BRIDGE", "1"},
                                     {"LUMORA_SITE_URL", "http://127.0.0.1:9"}});
  }

  Process& launch(std::vector<std::string> args = {"--hidden"}) {
    args.insert(args.begin(), LUMORA_EXE);
    std::string error;
    std::optional<Process> program =
        Process::spawn({args, environment(), home_.path() / "out.log", home_.path() / "out.log", {}}, &error);
    EXPECT_TRUE(program) << error;
    programs_.push_back(std::move(*program));
    return programs_.back();
  }

  std::filesystem::path dataDir() const { return home_.path() / "data" / "app.lumora.desktop"; }

  Json settings() const {
    return parseJsonStrict(readFile(dataDir() / "settings.json")).value_or(Json::object());
  }

  // Plays the notification host's watcher and waits for the program's item to register.
  void becomeWatcher() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char* sender, const char*, const char*, const char* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          auto* test = static_cast<ShellTest*>(self);
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const char* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            test->item_ = service;
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 nullptr, nullptr, nullptr, nullptr);
  }

  GVariant* call(const std::string& service, const char* path, const char* interface, const char* method,
                 GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, service.c_str(), path, interface, method, parameters,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_TRUE(reply) << method << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    return reply;
  }

  GVariant* itemProperty(const char* name) {
    GVariant* reply = call(item_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::string tooltip() {
    GVariant* value = itemProperty("ToolTip");
    if (!value) return "";
    const char* title = nullptr;
    g_variant_get_child(value, 2, "&s", &title);
    std::string text = title;
    g_variant_unref(value);
    return text;
  }

  // The largest alpha of the item's icon: 255 for the live icon, 89 for the faded one.
  int iconAlpha() {
    GVariant* value = itemProperty("IconPixmap");
    if (!value || g_variant_n_children(value) == 0) return -1;
    GVariant* pixmap = g_variant_get_child_value(value, 0);
    GVariant* bytes = g_variant_get_child_value(pixmap, 2);
    gsize size = 0;
    const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    int alpha = 0;
    for (gsize i = 0; i < size; i += 4) alpha = std::max<int>(alpha, argb[i]);
    g_variant_unref(bytes);
    g_variant_unref(pixmap);
    g_variant_unref(value);
    return alpha;
  }

  // The dbusmenu id of the entry labelled `label`.
  int menuId(const std::string& label) {
    GVariant* reply = call(item_, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return -1;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    int found = -1;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
      int id = 0;
      GVariant* properties = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      properties = g_variant_get_child_value(child, 1);
      const char* text = nullptr;
      if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
      g_variant_unref(properties);
      g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return found;
  }

  void clickMenu(const std::string& label) {
    int id = menuId(label);
    ASSERT_GE(id, 0) << label;
    GVariant* reply = call(item_, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
  }

  // The program's top-level window titled "Lumora" that is mapped, or 0.
  Window mainWindow() {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    XSync(display_, False);
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      char* name = nullptr;
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable)
        continue;
      if (XFetchName(display_, children[i], &name) && name) {
        if (std::string_view(name) == "Lumora" && attributes.width > 100) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // The toolkit's status icon: a small window of its own whose class is the application id.
  bool statusIconExists() {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    bool found = false;
    XSync(display_, False);
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return false;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display_, children[i], &hint)) {
        found = hint.res_class && std::string_view(hint.res_class) == "app.lumora.desktop";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
    }
    if (children) XFree(children);
    return found;
  }

  void pressKey(KeySym key) {
    KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    XSync(display_, False);
  }

  void closeWindow(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

  bool waitForSetting(const char* name, const Json& value, std::chrono::milliseconds limit = 15s) {
    return pumpUntil([&] { return settings().value(name, Json()) == value; }, limit);
  }

  std::optional<Xvfb> xvfb_;
  std::optional<Process> bus_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
  Display* display_ = nullptr;
  TempDir home_;
  std::vector<Process> programs_;
  std::string item_;
};

TEST_F(ShellTest, TrayShowsTheStateAndItsMenuActs) {
  becomeWatcher();
  Process& program = launch();
  ASSERT_TRUE(pumpUntil([&] { return !item_.empty(); })) << readFile(home_.path() / "out.log");
  EXPECT_EQ(mainWindow(), 0u) << "a hidden start shows no window";

  EXPECT_EQ(tooltip(), "Lumora — recording off");
  EXPECT_EQ(iconAlpha(), 89);

  clickMenu("Record");
  ASSERT_TRUE(waitForSetting("recording", true));
  ASSERT_TRUE(pumpUntil([&] { return tooltip() == "Lumora — recording"; }));
  EXPECT_EQ(iconAlpha(), 255);

  clickMenu("Pause for an hour");
  ASSERT_TRUE(pumpUntil([&] { return settings().value("pausedUntilMs", Json()).is_number(); }));
  ASSERT_TRUE(pumpUntil([&] { return tooltip() == "Lumora — paused"; }));
  EXPECT_EQ(iconAlpha(), 89);
  EXPECT_EQ(settings()["recording"], true);

  clickMenu("Record");  // off, and the pause is gone
  ASSERT_TRUE(waitForSetting("recording", false));
  EXPECT_TRUE(settings()["pausedUntilMs"].is_null());
  ASSERT_TRUE(pumpUntil([&] { return tooltip() == "Lumora — recording off"; }));

  clickMenu("Open Lumora");
  EXPECT_TRUE(pumpUntil([&] { return mainWindow() != 0; }));

  clickMenu("Quit");
  std::optional<int> status = program.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exitCodeOf(*status), 0);
}

TEST_F(ShellTest, ActivateShowsThePageWhichTalksThroughTheBridge) {
  becomeWatcher();
  Process& program = launch();
  ASSERT_TRUE(pumpUntil([&] { return !item_.empty(); }));
  GVariant* reply = call(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 0, 0));
  if (reply) g_variant_unref(reply);
  Window window = 0;
  ASSERT_TRUE(pumpUntil([&] { return (window = mainWindow()) != 0; }));
  XWindowAttributes attributes;
  XGetWindowAttributes(display_, window, &attributes);
  EXPECT_EQ(attributes.width, 1040);
  EXPECT_EQ(attributes.height, 760);

  // The record switch is the page's first control. Keys reach it only once the page has loaded
  // and drawn a view, and the click goes through the bridge into settings.json.
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  // Each try waits for its answer before the next, so that a later Tab never moves the focus
  // past the switch while the first click is still on its way.
  bool recorded = false;
  for (int attempt = 0; attempt < 10 && !recorded; ++attempt) {
    pressKey(XK_Tab);
    pressKey(XK_space);
    recorded = waitForSetting("recording", true, 3s);
  }
  ASSERT_TRUE(recorded) << readFile(home_.path() / "out.log");

  // Recording goes off behind the page's back; the page learns it from its next get_state, so
  // the switch then turns recording on again rather than off.
  clickMenu("Record");
  ASSERT_TRUE(waitForSetting("recording", false));
  g_usleep(2'600'000);  // one poll of the page
  pressKey(XK_space);
  EXPECT_TRUE(waitForSetting("recording", true, 5s));

  closeWindow(window);
  std::optional<int> status = program.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exitCodeOf(*status), 0);
}

TEST_F(ShellTest, ASecondStartHandsOverToTheFirst) {
  becomeWatcher();
  launch();
  ASSERT_TRUE(pumpUntil([&] { return !item_.empty(); }));

  Process& hidden = launch({"--hidden"});
  std::optional<int> status = hidden.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exitCodeOf(*status), 0);
  EXPECT_EQ(mainWindow(), 0u);

  Process& shown = launch({});
  status = shown.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exitCodeOf(*status), 0);
  EXPECT_TRUE(pumpUntil([&] { return mainWindow() != 0; }));

  std::string log = readFile(dataDir() / "lumora.log");
  std::size_t starts = 0;
  for (std::size_t at = log.find("start: "); at != std::string::npos; at = log.find("start: ", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << log;
}

TEST_F(ShellTest, WithoutAWatcherTheToolkitIconStandsInUntilOneAppears) {
  Process& program = launch();
  ASSERT_TRUE(pumpUntil([&] { return statusIconExists(); })) << readFile(home_.path() / "out.log");
  EXPECT_EQ(mainWindow(), 0u);
  becomeWatcher();
  ASSERT_TRUE(pumpUntil([&] { return !item_.empty(); }));
  EXPECT_EQ(tooltip(), "Lumora — recording off");
  EXPECT_TRUE(pumpUntil([&] { return !statusIconExists(); }));
  program.stop(SIGTERM);
  std::optional<int> status = program.wait(1s);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exitCodeOf(*status), 0);
}

// Every way the program ends keeps the segment in progress when it is long enough to keep: the
// tray's "quit" and closing the window, with about 45 s of work in front (stored) and about 20 s
// (dropped, as any stretch under 30 s is).
struct EndingCase {
  const char* name;
  bool closeTheWindow;
  int workSeconds;
  bool stored;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class ShellEndingTest : public ShellTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(ShellEndingTest, TheSegmentInProgressIsStoredWhenLongEnough) {
  const EndingCase& c = GetParam();
  Settings settings;
  settings.deviceId = "e2e0e0d5";
  settings.recording = true;
  std::filesystem::create_directories(dataDir());
  ASSERT_TRUE(saveSettings(dataDir(), settings));

  // The application in front: the collector's test window client under its own name.
  std::filesystem::create_directories(home_.path() / "bin");
  std::filesystem::path writerExe = home_.path() / "bin" / "writer";
  std::filesystem::copy_file(X_WINDOW_CLIENT, writerExe);
  std::string error;
  std::optional<Process> writer = Process::spawn(
      {{writerExe.string(), "Notes — draft"}, environment(), {}, home_.path() / "writer.err", {1}, true},
      &error);
  ASSERT_TRUE(writer) << error;
  std::optional<std::string> window = writer->readLine(1, 10s);
  ASSERT_TRUE(window);
  std::optional<testing::XTestWindows> windows = testing::XTestWindows::open(xvfb_->display());
  ASSERT_TRUE(windows);
  windows->setActiveWindow(std::stoull(*window));
  windows->resetIdle();

  becomeWatcher();
  Process& program =
      launch(c.closeTheWindow ? std::vector<std::string>{} : std::vector<std::string>{"--hidden"});
  ASSERT_TRUE(pumpUntil([&] {
    return readFile(dataDir() / "lumora.log").find("collector: ready") != std::string::npos;
  })) << readFile(home_.path() / "out.log");
  ASSERT_TRUE(pumpUntil([&] { return !item_.empty(); }));
  Window main = 0;
  if (c.closeTheWindow) {
    ASSERT_TRUE(pumpUntil([&] { return (main = mainWindow()) != 0; }));
    windows->setActiveWindow(std::stoull(*window));  // the writer stays in front
  }
  int64_t startedMs = systemNowMs();
  pumpUntil([] { return false; }, std::chrono::seconds(c.workSeconds));

  if (c.closeTheWindow) {
    closeWindow(main);
  } else {
    clickMenu("Quit");
  }
  std::optional<int> status = program.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(testing::exitCodeOf(*status), 0);

  std::vector<Segment> stored = loadRange(dataDir(), startedMs - 60000, systemNowMs() + 60000);
  if (!c.stored) {
    EXPECT_TRUE(stored.empty()) << stored.size();
    return;
  }
  ASSERT_EQ(stored.size(), 1u) << readFile(dataDir() / "lumora.log");
  EXPECT_EQ(stored[0].app, "writer");
  EXPECT_EQ(stored[0].title, "Notes — draft");
  EXPECT_GE(stored[0].endMs - stored[0].startMs, 30000);
}

INSTANTIATE_TEST_SUITE_P(Endings, ShellEndingTest,
                         ::testing::Values(EndingCase{"QuitAfter45s", false, 45, true},
                                           EndingCase{"QuitAfter20s", false, 20, false},
                                           EndingCase{"CloseAfter45s", true, 45, true},
                                           EndingCase{"CloseAfter20s", true, 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora
