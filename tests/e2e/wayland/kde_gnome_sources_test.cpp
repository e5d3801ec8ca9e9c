// The window in front and the idle time as KDE Plasma's KWin and GNOME Shell tell them, each
// compositor running headless with native GTK windows: what the Wayland desktop builds on.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <regex>

#include "platform/linux/window_source.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/wayland_sessions.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::GnomeShellSession;
using testing::KWinSession;
using testing::readFile;
using testing::ScopedEnv;
using testing::WaylandApp;
using testing::WaylandSession;

// The test process talks to the session as one of its programs does.
class InSession {
 public:
  explicit InSession(const WaylandSession& session) {
    for (const auto& [name, value] : session.environment()) {
      scopes_.emplace_back(std::make_unique<ScopedEnv>(name.c_str(), value ? value->c_str() : nullptr));
    }
    // GSettings, which the GNOME source reads, shares the process's connection to the session's
    // bus, and that bus stops before the test ends; its closing must not end the test, as it
    // does not end the program.
    // GLib keeps the shared connection only while someone holds it.
    shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (shared_) g_dbus_connection_set_exit_on_close(shared_, FALSE);
  }
  ~InSession() {
    if (shared_) g_object_unref(shared_);
  }
  InSession(const InSession&) = delete;
  InSession& operator=(const InSession&) = delete;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> scopes_;
  GDBusConnection* shared_ = nullptr;
};

// Waits until the source names the window of `pid` titled `title` as the one in front.
bool shows(WindowSource& source, uint32_t pid, const std::string& title,
           std::optional<FrontWindow>* seen = nullptr) {
  return eventually(
      [&] {
        std::optional<FrontWindow> front = source.front();
        if (seen) *seen = front;
        return front && front->pid == pid && front->title == title;
      },
      10s, 20ms);
}

// Puts the window of `appId` in front and waits until the source names it. A compositor may still
// be handing the focus to a window that has just appeared, so the request is made again until it
// holds.
bool putInFront(WaylandSession& session, const std::string& appId, WindowSource& source,
                const WaylandApp& app, const std::string& title, std::optional<FrontWindow>* seen) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!session.activate(appId)) continue;
    bool shown = eventually(
        [&] {
          *seen = source.front();
          return *seen && (*seen)->pid == app.pid && (*seen)->title == title;
        },
        2s, 20ms);
    if (shown) return true;
  }
  return false;
}

std::string describe(const std::optional<FrontWindow>& window) {
  if (!window) return "no window";
  return "pid " + std::to_string(window->pid) + " app " + window->appId + " title " + window->title;
}

// Two windows taking turns in front of `source`, each keeping its id, and the caption of the one
// in front followed as it changes: what the source of every compositor tells alike. `notes` is
// titled "Заметки — черновик" and `mail` "Inbox (3)"; `mail` is "Inbox (4)" afterwards.
void followsTwoWindows(WaylandSession& session, WindowSource& source, WaylandApp& notes, WaylandApp& mail) {
  std::optional<FrontWindow> seen;
  ASSERT_TRUE(putInFront(session, "app.lumora.notes", source, notes, "Заметки — черновик", &seen))
      << describe(seen);
  EXPECT_EQ(seen->appId, "app.lumora.notes");
  EXPECT_FALSE(seen->xwayland);
  const uint64_t notesId = seen->id;

  ASSERT_TRUE(putInFront(session, "app.lumora.mail", source, mail, "Inbox (3)", &seen)) << describe(seen);
  EXPECT_NE(seen->id, notesId);
  const uint64_t mailId = seen->id;

  ASSERT_TRUE(WaylandSession::retitle(mail, "Inbox (4)"));
  ASSERT_TRUE(shows(source, mail.pid, "Inbox (4)", &seen)) << describe(seen);
  EXPECT_EQ(seen->id, mailId);

  ASSERT_TRUE(putInFront(session, "app.lumora.notes", source, notes, "Заметки — черновик", &seen))
      << describe(seen);
  EXPECT_EQ(seen->id, notesId);
}

// Calls `method` of a source's object as some program other than the compositor, while the
// source handles what arrives; the error of the reply, or null when the call succeeded.
GError* callAsStranger(GDBusConnection* bus, const std::string& destination, const char* method,
                       GVariant* parameters, WindowSource& source) {
  struct Outcome {
    bool done = false;
    GError* error = nullptr;
  } outcome;
  g_dbus_connection_call(
      bus, destination.c_str(), "/app/lumora/desktop/KWinWindow", "app.lumora.desktop.KWinWindow", method,
      parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* connection, GAsyncResult* result, gpointer data) {
        auto* outcome = static_cast<Outcome*>(data);
        GVariant* reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &outcome->error);
        if (reply) g_variant_unref(reply);
        outcome->done = true;
      },
      &outcome);
  eventually(
      [&] {
        source.front();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return outcome.done;
      },
      10s, 10ms);
  return outcome.error;
}

bool kwinHasScript(const KWinSession& kwin, const char* plugin) {
  GVariant* reply = g_dbus_connection_call_sync(
      kwin.bus().connection(), "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
      g_variant_new("(s)", plugin), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean loaded = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &loaded);
    g_variant_unref(reply);
  }
  return loaded;
}

// A test of KWin's source: KWin started headless, and the test process in its session.
class KWinWindows : public ::testing::Test {
 protected:
  // With `xwayland`, KWin runs an Xwayland for X11 clients too.
  void startKWin(bool xwayland = false) {
    kwin = KWinSession::start(&error, xwayland);
    ASSERT_TRUE(kwin) << error;
    env.emplace(*kwin);
  }
  // Shows a window "Notes" and opens the source, which then names it as the one in front.
  void openWithNotes() {
    notes = kwin->showApp("notes", "app.lumora.notes", "Notes");
    ASSERT_TRUE(notes);
    source = openKWinWindows(&error);
    ASSERT_TRUE(source) << error;
    ASSERT_TRUE(shows(*source, notes->pid, "Notes"));
  }

  std::string error;
  std::unique_ptr<KWinSession> kwin;
  std::optional<InSession> env;
  std::optional<WaylandApp> notes;
  std::unique_ptr<WindowSource> source;
};

TEST_F(KWinWindows, FollowsTheActiveWindowAndItsCaption) {
  startKWin();
  notes = kwin->showApp("notes", "app.lumora.notes", "Заметки — черновик");
  std::optional<WaylandApp> mail = kwin->showApp("mail", "app.lumora.mail", "Inbox (3)");
  ASSERT_TRUE(notes && mail) << readFile(kwin->home() / "kwin.log");

  source = openKWinWindows(&error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->name(), "KWin script");

  followsTwoWindows(*kwin, *source, *notes, *mail);
}

TEST_F(KWinWindows, SaysWhichWindowIsAnX11ClientOfXwayland) {
  startKWin(true);
  std::string display = kwin->xDisplay();
  ASSERT_FALSE(display.empty()) << readFile(kwin->home() / "kwin.log");
  testing::SpawnOptions options;
  options.argv = {X_WINDOW_CLIENT, "Terminal — X11"};
  options.environment = testing::environmentWith({{"DISPLAY", display}});
  options.pipes = {1};
  options.pipeInput = true;
  std::optional<testing::Process> x11 = testing::Process::spawn(options);
  ASSERT_TRUE(x11 && x11->readLine(1, 10s));
  notes = kwin->showApp("notes", "app.lumora.notes", "Notes");
  ASSERT_TRUE(notes);
  source = openKWinWindows(&error);
  ASSERT_TRUE(source) << error;

  std::optional<FrontWindow> seen;
  const auto x11Pid = static_cast<uint32_t>(x11->pid());
  WaylandApp x11App{std::move(*x11), x11Pid};
  ASSERT_TRUE(eventually(
      [&] {
        kwin->activateProcess(x11App.pid);
        return eventually(
            [&] {
              seen = source->front();
              return seen && seen->pid == x11App.pid;
            },
            1s, 20ms);
      },
      10s))
      << describe(seen);
  EXPECT_EQ(seen->title, "Terminal — X11");
  EXPECT_TRUE(seen->xwayland);
  ASSERT_TRUE(putInFront(*kwin, "app.lumora.notes", *source, *notes, "Notes", &seen)) << describe(seen);
  EXPECT_FALSE(seen->xwayland);
}

TEST_F(KWinWindows, TakesCallsFromKWinAloneAndUnloadsItsScriptAtTheEnd) {
  startKWin();
  openWithNotes();
  EXPECT_TRUE(kwinHasScript(*kwin, "app.lumora.desktop.window"));
  EXPECT_TRUE(kwin->resetIdle()) << readFile(kwin->home() / "fake-input.log");

  // The script KWin runs names the program's connection; only this user can read it.
  std::filesystem::path script = kwin->home() / "run" / "app.lumora.desktop" / "kwin-window.js";
  EXPECT_TRUE(testing::isTheUsersAlone(script));
  std::smatch name;
  std::string text = readFile(script);
  ASSERT_TRUE(std::regex_search(text, name, std::regex("const service = \"(:[0-9.]+)\"")));

  for (auto [method, parameters] :
       {std::pair{"Activated", g_variant_new("(ssssss)", "{0}", "1", "forged", "Forged", "", "wayland")},
        std::pair{"Cleared", static_cast<GVariant*>(nullptr)}}) {
    GError* refused = callAsStranger(kwin->bus().connection(), name[1], method, parameters, *source);
    ASSERT_TRUE(refused) << method;
    gchar* remote = g_dbus_error_get_remote_error(refused);
    EXPECT_STREQ(remote, "org.freedesktop.DBus.Error.AccessDenied") << refused->message;
    g_free(remote);
    g_error_free(refused);
  }
  std::optional<FrontWindow> front = source->front();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, notes->pid);
  EXPECT_EQ(front->title, "Notes");

  source.reset();
  EXPECT_FALSE(kwinHasScript(*kwin, "app.lumora.desktop.window"));
  EXPECT_FALSE(std::filesystem::exists(script));
}

TEST_F(KWinWindows, LoadsItsScriptIntoTheKWinThatTakesOverAfterACrash) {
  startKWin();
  openWithNotes();

  ASSERT_TRUE(kwin->restart(&error)) << error;
  // The windows went with the old KWin; what the new one shows is followed.
  std::optional<WaylandApp> mail = kwin->showApp("mail", "app.lumora.mail", "Inbox (3)");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(shows(*source, mail->pid, "Inbox (3)"));
  EXPECT_TRUE(kwinHasScript(*kwin, "app.lumora.desktop.window"));
}

TEST_F(KWinWindows, AnswersNothingWithoutKWin) {
  testing::TempDir home;
  std::optional<testing::SessionBus> bus = testing::SessionBus::start(home.path(), &error);
  ASSERT_TRUE(bus) << error;
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str());
  std::string why;
  EXPECT_FALSE(openKWinWindows(&why));
  EXPECT_EQ(why, "KWin is not on the session bus");
  why.clear();
  EXPECT_FALSE(openGnomeShellWindows(&why));
  EXPECT_EQ(why, "GNOME Shell is not on the session bus");
  why.clear();
  EXPECT_FALSE(openMutterIdle(&why));
  EXPECT_FALSE(why.empty());
}

const char kExtension[] = "window-in-front@lumora.app";

// A test of GNOME Shell's source: the shell started headless, and the test process in its session.
class GnomeShellWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    shell = GnomeShellSession::start(&error);
    ASSERT_TRUE(shell) << error;
    env.emplace(*shell);
  }
  std::filesystem::path installed() const {
    return shell->home() / "data" / "gnome-shell" / "extensions" / kExtension;
  }
  // Shows a window "Notes", opens the source and puts the window in front through it.
  void followsNotes() {
    std::optional<WaylandApp> notes = shell->showApp("notes", "app.lumora.notes", "Notes");
    ASSERT_TRUE(notes);
    std::unique_ptr<WindowSource> source = openGnomeShellWindows(&error);
    ASSERT_TRUE(source) << error;
    std::optional<FrontWindow> seen;
    EXPECT_TRUE(putInFront(*shell, "app.lumora.notes", *source, *notes, "Notes", &seen)) << describe(seen);
  }

  std::string error;
  std::unique_ptr<GnomeShellSession> shell;
  std::optional<InSession> env;
};

// Calls `method` of the shell's extension service for the extension, as the Extensions
// application does; the reply, or null.
GVariant* callExtensionService(const GnomeShellSession& shell, const char* method, const char* replyType) {
  return g_dbus_connection_call_sync(shell.bus().connection(), "org.gnome.Shell", "/org/gnome/Shell",
                                     "org.gnome.Shell.Extensions", method, g_variant_new("(s)", kExtension),
                                     G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                     nullptr);
}

bool switchExtension(const GnomeShellSession& shell, bool on) {
  GVariant* reply = callExtensionService(shell, on ? "EnableExtension" : "DisableExtension", "(b)");
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

// The shell's state of the extension (1 enabled, 2 disabled, 6 loaded but never enabled).
int extensionState(const GnomeShellSession& shell) {
  GVariant* info = callExtensionService(shell, "GetExtensionInfo", "(a{sv})");
  if (!info) return -1;
  GVariant* fields = g_variant_get_child_value(info, 0);
  double state = -1;
  g_variant_lookup(fields, "state", "d", &state);
  g_variant_unref(fields);
  g_variant_unref(info);
  return static_cast<int>(state);
}

TEST_F(GnomeShellWindows, InstallsTheExtensionOnceAndFollowsTheFocusFromTheNextLogin) {
  // The shell knew no such extension as it started: it is installed and enabled for next time.
  std::string why;
  EXPECT_FALSE(openGnomeShellWindows(&why));
  EXPECT_NE(why.find("next login"), std::string::npos) << why;
  EXPECT_TRUE(std::filesystem::exists(installed() / "metadata.json"));
  EXPECT_TRUE(std::filesystem::exists(installed() / "extension.js"));

  // The next login loads and enables it before Lumora starts again.
  ASSERT_TRUE(shell->restart(&error)) << error;
  EXPECT_EQ(extensionState(*shell), 1);
  std::optional<WaylandApp> notes = shell->showApp("notes", "app.lumora.notes", "Заметки — черновик");
  std::optional<WaylandApp> mail = shell->showApp("mail", "app.lumora.mail", "Inbox (3)");
  ASSERT_TRUE(notes && mail) << readFile(shell->home() / "shell.log");
  std::unique_ptr<WindowSource> source = openGnomeShellWindows(&error);
  ASSERT_TRUE(source) << error << readFile(shell->home() / "shell.log");
  EXPECT_EQ(source->name(), "GNOME Shell extension");
  followsTwoWindows(*shell, *source, *notes, *mail);
  if (HasFatalFailure()) return;
  std::optional<FrontWindow> seen;

  // Another program's signal of the same name and object does not move the window in front.
  ASSERT_TRUE(g_dbus_connection_emit_signal(
      shell->bus().connection(), nullptr, "/app/lumora/desktop/WindowInFront",
      "app.lumora.desktop.WindowInFront", "Changed",
      g_variant_new("(tussb)", guint64{77}, 1u, "forged", "Forged", FALSE), nullptr));
  g_dbus_connection_flush_sync(shell->bus().connection(), nullptr, nullptr);
  ASSERT_TRUE(putInFront(*shell, "app.lumora.mail", *source, *mail, "Inbox (4)", &seen)) << describe(seen);
  EXPECT_TRUE(putInFront(*shell, "app.lumora.notes", *source, *notes, "Заметки — черновик", &seen))
      << describe(seen);
}

TEST_F(GnomeShellWindows, LeavesTheExtensionTheUserSwitchedOffUntilTheUserSwitchesItOn) {
  EXPECT_FALSE(openGnomeShellWindows(nullptr));
  ASSERT_TRUE(shell->restart(&error)) << error;
  ASSERT_TRUE(openGnomeShellWindows(&error)) << error;
  ASSERT_EQ(extensionState(*shell), 1);
  ASSERT_TRUE(switchExtension(*shell, false));

  // At the next login the shell loads the extension as one it never enabled; the user's choice
  // still holds.
  ASSERT_TRUE(shell->restart(&error)) << error;
  std::string why;
  EXPECT_FALSE(openGnomeShellWindows(&why));
  EXPECT_EQ(why, std::string("the GNOME Shell extension ") + kExtension + " is switched off in Extensions");
  EXPECT_NE(extensionState(*shell), 1);

  // A copy that this Lumora replaces stays off at the login after it was written.
  testing::writeFile(installed() / "extension.js", readFile(installed() / "extension.js") + "\n// changed\n");
  EXPECT_FALSE(openGnomeShellWindows(nullptr));
  ASSERT_TRUE(shell->restart(&error)) << error;
  EXPECT_NE(extensionState(*shell), 1);

  ASSERT_TRUE(switchExtension(*shell, true));
  followsNotes();
}

TEST_F(GnomeShellWindows, ReplacesTheUsersCopyOfAnotherFormOrVersion) {
  EXPECT_FALSE(openGnomeShellWindows(nullptr));
  const std::string shipped = readFile(installed() / "metadata.json");
  const std::string script = readFile(installed() / "extension.js");

  // A copy for a shell before this one, which this shell will not run.
  std::string old = shipped;
  old.replace(old.find("\"43\", \"44\""), 10, "\"41\", \"42\"");
  testing::writeFile(installed() / "metadata.json", old);
  ASSERT_TRUE(shell->restart(&error)) << error;
  std::string why;
  EXPECT_FALSE(openGnomeShellWindows(&why));
  EXPECT_NE(why.find("next login"), std::string::npos) << why;
  EXPECT_EQ(readFile(installed() / "metadata.json"), shipped);

  // A copy that runs but is not what this Lumora brings is replaced for the next login, and the
  // one running serves meanwhile.
  ASSERT_TRUE(shell->restart(&error)) << error;
  testing::writeFile(installed() / "extension.js", script + "\n// changed\n");
  followsNotes();
  EXPECT_EQ(readFile(installed() / "extension.js"), script);
}

TEST(MutterIdle, FollowsTheMonitorsWatchesAndSetsThemAgainInARestartedShell) {
  std::string error;
  std::unique_ptr<GnomeShellSession> shell = GnomeShellSession::start(&error);
  ASSERT_TRUE(shell) << error;
  InSession env(*shell);
  std::unique_ptr<IdleSource> idle = openMutterIdle(&error);
  ASSERT_TRUE(idle) << error;
  EXPECT_EQ(idle->name(), "Mutter idle monitor");
  auto idleFor = [&](uint32_t ms) {
    return eventually([&] { return idle->idleMs().value_or(0) >= ms; }, 10s, 50ms);
  };
  auto active = [&] {
    return eventually([&] { return idle->idleMs().value_or(UINT32_MAX) < 1000; }, 5s, 50ms);
  };

  ASSERT_TRUE(idleFor(1500));
  ASSERT_TRUE(shell->resetIdle());
  EXPECT_TRUE(active());
  // The next idle stretch is followed as the first was, and input ends it again.
  ASSERT_TRUE(idleFor(5000));
  ASSERT_TRUE(shell->resetIdle());
  EXPECT_TRUE(active());

  // A new shell knows none of the watches: they are set again in it.
  ASSERT_TRUE(shell->restart(&error)) << error;
  ASSERT_TRUE(idleFor(1500));
  ASSERT_TRUE(shell->resetIdle());
  EXPECT_TRUE(active());
}

}  // namespace
}  // namespace lumora
