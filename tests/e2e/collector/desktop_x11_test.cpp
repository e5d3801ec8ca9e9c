// The X11 desktop against a private Xvfb: what the collector reads of the window in front.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/desktop.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_test_windows.h"
#include "support/xvfb.h"

namespace lumora {
namespace {

using testing::eventually;
using testing::Process;
using testing::ScopedEnv;
using testing::SpawnOptions;
using testing::XTestWindows;
using testing::Xvfb;

class DesktopX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    xvfb_ = Xvfb::start(&error);
    ASSERT_TRUE(xvfb_) << error;
    display_.emplace("DISPLAY", xvfb_->display().c_str());
    windows_ = XTestWindows::open(xvfb_->display());
    ASSERT_TRUE(windows_);
    // A process whose executable the window's pid names.
    SpawnOptions sleeper;
    sleeper.argv = {"sleep", "600"};
    sleeper_ = Process::spawn(sleeper);
    ASSERT_TRUE(sleeper_);
    desktop_ = openDesktop();
  }

  uint32_t sleeperPid() const { return static_cast<uint32_t>(sleeper_->pid()); }

  std::optional<Xvfb> xvfb_;
  std::optional<ScopedEnv> display_;
  std::optional<XTestWindows> windows_;
  std::optional<Process> sleeper_;
  std::unique_ptr<Desktop> desktop_;
};

TEST_F(DesktopX11Test, ReadsTheActiveWindowItsProcessAndItsUtf8Title) {
  const std::string title = "Отчёт за май — черновик ✓";
  uint64_t window = windows_->createWindow(title, sleeperPid());
  windows_->createWindow("behind", sleeperPid());
  windows_->setActiveWindow(window);

  std::optional<WindowId> front = desktop_->foregroundWindow();
  ASSERT_EQ(front, window);
  EXPECT_EQ(desktop_->windowProcessId(*front), sleeperPid());
  EXPECT_EQ(desktop_->windowTitle(*front), title);
  EXPECT_EQ(desktop_->processImageName(desktop_->windowProcessId(*front)), "sleep");

  windows_->resetIdle();
  EXPECT_LT(desktop_->idleMs(), 10000u);
  EXPECT_TRUE(desktop_->childNames(*front).empty());
  EXPECT_EQ(desktop_->findAddressBar(*front).outcome, AddressBarSearch::Outcome::kUnavailable);
}

TEST_F(DesktopX11Test, FollowsChangesOfTheActiveWindowAndItsTitle) {
  uint64_t first = windows_->createWindow("one", sleeperPid());
  uint64_t second = windows_->createWindow("two", 0);
  windows_->setActiveWindow(first);
  ASSERT_EQ(desktop_->foregroundWindow(), first);
  EXPECT_EQ(desktop_->windowTitle(first), "one");
  EXPECT_EQ(desktop_->windowProcessId(first), sleeperPid());

  windows_->setTitle(first, "one, edited");
  desktop_->idleMs();  // a round trip, after which the server's notifications have arrived
  ASSERT_EQ(desktop_->foregroundWindow(), first);
  EXPECT_EQ(desktop_->windowTitle(first), "one, edited");

  windows_->setActiveWindow(second);
  desktop_->idleMs();
  ASSERT_EQ(desktop_->foregroundWindow(), second);
  EXPECT_EQ(desktop_->windowProcessId(second), 0u);
  EXPECT_EQ(desktop_->windowTitle(second), "two");

  // A window that is gone is forgotten, even when its id comes back as the active one.
  windows_->setActiveWindow(first);
  desktop_->idleMs();
  EXPECT_EQ(desktop_->windowTitle(*desktop_->foregroundWindow()), "one, edited");
  windows_->destroyWindow(first);
  desktop_->idleMs();
  EXPECT_EQ(desktop_->foregroundWindow(), first);
  EXPECT_EQ(desktop_->windowTitle(first), "");
  EXPECT_EQ(desktop_->windowProcessId(first), 0u);
}

// When an application ends, the X server hands its client slot, and with it the same window
// ids, to the next application that connects. A new window can thus take the id of the window
// that was in front while the window manager's _NET_ACTIVE_WINDOW keeps naming that id.
TEST_F(DesktopX11Test, ANewWindowWithTheIdOfADestroyedOneIsReadAfresh) {
  struct Case {
    const char* what;
    bool askedWhileGone;  // a tick came while the id named no window
  };
  for (const Case& c :
       {Case{"asked while the id named no window", true}, Case{"not asked in between", false}}) {
    testing::TempDir bin;
    std::optional<testing::TestApp> first =
        testing::startTestApp(X_WINDOW_CLIENT, bin.path(), "alpha", "First", xvfb_->display());
    ASSERT_TRUE(first) << c.what;
    const uint64_t id = first->window;
    windows_->setActiveWindow(id);
    ASSERT_EQ(desktop_->foregroundWindow(), id);
    EXPECT_EQ(desktop_->windowTitle(id), "First");
    EXPECT_EQ(desktop_->processImageName(desktop_->windowProcessId(id)), "alpha");

    first->process.closeInput();
    ASSERT_TRUE(first->process.wait(std::chrono::seconds(10)));
    eventually([&] { return !windows_->topLevelExists(id); }, std::chrono::seconds(2),
               std::chrono::milliseconds(20));
    ASSERT_FALSE(windows_->topLevelExists(id));
    if (c.askedWhileGone) {
      desktop_->idleMs();
      ASSERT_EQ(desktop_->foregroundWindow(), id);
      EXPECT_EQ(desktop_->windowTitle(id), "") << c.what;
      EXPECT_EQ(desktop_->windowProcessId(id), 0u) << c.what;
    }

    std::optional<testing::TestApp> second =
        testing::startTestApp(X_WINDOW_CLIENT, bin.path(), "beta", "Second", xvfb_->display());
    ASSERT_TRUE(second);
    ASSERT_EQ(second->window, id) << "the server gave the new window an id of its own";
    desktop_->idleMs();
    ASSERT_EQ(desktop_->foregroundWindow(), id);
    EXPECT_EQ(desktop_->windowTitle(id), "Second") << c.what;
    EXPECT_EQ(desktop_->windowProcessId(id), static_cast<uint32_t>(second->process.pid())) << c.what;
    EXPECT_EQ(desktop_->processImageName(desktop_->windowProcessId(id)), "beta") << c.what;
    second->process.closeInput();
    second->process.wait(std::chrono::seconds(10));
    eventually([&] { return !windows_->topLevelExists(id); }, std::chrono::seconds(2),
               std::chrono::milliseconds(20));
  }
}

TEST_F(DesktopX11Test, FallsBackToTheLegacyTitleAndToTheInputFocus) {
  uint64_t window = windows_->createWindow("Caf\xE9 cr\xE8me", 0, /*legacyTitle=*/true);
  uint64_t child = windows_->createChild(window);
  windows_->focus(child);
  // No window manager has said which window is active: the focus tells, by its top-level window.
  std::optional<WindowId> front = desktop_->foregroundWindow();
  ASSERT_EQ(front, window);
  EXPECT_EQ(desktop_->windowTitle(*front), "Café crème");
  EXPECT_EQ(desktop_->windowProcessId(*front), 0u);

  // A window manager that says no window is active is believed.
  windows_->setActiveWindow(0);
  EXPECT_EQ(desktop_->foregroundWindow(), std::nullopt);
}

TEST_F(DesktopX11Test, AWindowThatVanishedGivesAbsentAnswersWithoutEndingTheProcess) {
  uint64_t window = windows_->createWindow("gone soon", sleeperPid());
  windows_->setActiveWindow(window);
  windows_->destroyWindow(window);
  for (uint64_t stale : {window, uint64_t{0x7fffff01}}) {
    windows_->setActiveWindow(stale);
    std::optional<WindowId> front = desktop_->foregroundWindow();
    ASSERT_EQ(front, stale);
    EXPECT_EQ(desktop_->windowProcessId(*front), 0u);
    EXPECT_EQ(desktop_->windowTitle(*front), "");
  }
  // The connection still works after the errors.
  uint64_t next = windows_->createWindow("next", sleeperPid());
  windows_->setActiveWindow(next);
  EXPECT_EQ(desktop_->windowTitle(next), "next");
}

TEST(DesktopX11WithoutDisplayTest, EveryAnswerIsAbsent) {
  ScopedEnv display("DISPLAY", nullptr);
  std::unique_ptr<Desktop> desktop = openDesktop();
  EXPECT_EQ(desktop->foregroundWindow(), std::nullopt);
  EXPECT_EQ(desktop->windowProcessId(0x400001), 0u);
  EXPECT_EQ(desktop->windowTitle(0x400001), "");
  EXPECT_EQ(desktop->idleMs(), 0u);
  // The counter still counts milliseconds: it moves on, and never faster than time passes.
  const auto began = std::chrono::steady_clock::now();
  const uint32_t tick = desktop->tickMs();
  ASSERT_TRUE(eventually([&] { return static_cast<uint32_t>(desktop->tickMs() - tick) >= 100u; },
                         std::chrono::seconds(5), std::chrono::milliseconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace lumora
