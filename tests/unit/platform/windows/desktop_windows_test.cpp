// The desktop as the collector sees it on Windows, with windows of this test in front. It needs a
// display (under Wine, an X server); without one it is skipped, unless the run asked for it with
// LUMORA_TEST_DISPLAY, which the Windows test script does.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/desktop.h"
#include "platform/system.h"
#include "platform/windows/win32.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace lumora {
namespace {

void pumpMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// How long the test waits for the desktop, handling the window's messages every step meanwhile.
constexpr std::chrono::seconds kWait{5};
constexpr std::chrono::milliseconds kStep{20};

// A top-level window of the test; only a window that is to come to the front is shown.
class TestWindow {
 public:
  enum class Shown { kNo, kYes };
  explicit TestWindow(const std::wstring& title, Shown shown = Shown::kNo) {
    static const ATOM windowClass = [] {
      WNDCLASSEXW definition{};
      definition.cbSize = sizeof definition;
      definition.lpfnWndProc = ::DefWindowProcW;
      definition.hInstance = ::GetModuleHandleW(nullptr);
      definition.lpszClassName = L"lumora.test.window";
      return ::RegisterClassExW(&definition);
    }();
    const DWORD style = WS_OVERLAPPEDWINDOW | (shown == Shown::kYes ? WS_VISIBLE : 0);
    window_ = ::CreateWindowExW(0, MAKEINTATOM(windowClass), title.c_str(), style, 10, 10, 300, 200, nullptr,
                                nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow() {
    if (window_) ::DestroyWindow(window_);
  }
  HWND get() const { return window_; }
  WindowId id() const { return static_cast<WindowId>(reinterpret_cast<uintptr_t>(window_)); }
  bool bringToFront() {
    ::SetForegroundWindow(window_);
    return testing::eventually(
        [&] {
          pumpMessages();
          return ::GetForegroundWindow() == window_;
        },
        kWait, kStep);
  }

 private:
  HWND window_ = nullptr;
};

class WindowsDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    TestWindow probe(L"probe");
    if (!probe.get()) {
      if (std::getenv("LUMORA_TEST_DISPLAY"))
        FAIL() << "no window could be made: " << win32::lastErrorText("CreateWindowExW");
      GTEST_SKIP() << "no display";
    }
  }
  std::unique_ptr<Desktop> desktop_ = openDesktop();
};

TEST_F(WindowsDesktop, TheWindowInFrontItsTitleAndItsProcess) {
  const std::wstring title = L"Отчёт — черновик 🦊 - Notepad";
  TestWindow window(title, TestWindow::Shown::kYes);
  ASSERT_TRUE(window.bringToFront());
  std::optional<WindowId> front = desktop_->foregroundWindow();
  ASSERT_TRUE(front);
  EXPECT_EQ(*front, window.id());
  EXPECT_EQ(desktop_->windowTitle(*front), win32::utf8FromWide(title));
  const uint32_t pid = desktop_->windowProcessId(*front);
  EXPECT_EQ(pid, currentProcessId());
  EXPECT_EQ(desktop_->processImageName(pid), pathToUtf8(executablePath()->filename()));
  // The window has no children and no address bar (UI Automation, where it is registered, finds
  // none; under Wine it cannot look at all).
  EXPECT_TRUE(desktop_->childNames(*front).empty());
  EXPECT_NE(desktop_->findAddressBar(*front).outcome, AddressBarSearch::Outcome::kFound);

  // Another window in front is seen at once.
  TestWindow other(L"Second", TestWindow::Shown::kYes);
  ASSERT_TRUE(other.bringToFront());
  EXPECT_EQ(desktop_->foregroundWindow(), other.id());
  EXPECT_EQ(desktop_->windowTitle(other.id()), "Second");
}

TEST_F(WindowsDesktop, TitlesAreReadIntoFiveHundredTwelveUnits) {
  TestWindow empty(L"");
  EXPECT_EQ(desktop_->windowTitle(empty.id()), "");
  TestWindow longTitle(std::wstring(600, L'я'));
  std::string read = desktop_->windowTitle(longTitle.id());
  EXPECT_EQ(read.size(), 511u * 2);  // 511 units and the terminating zero; two bytes each in UTF-8
  // A window that is gone has no title and no process.
  WindowId gone = 0;
  {
    TestWindow closed(L"closed");
    gone = closed.id();
  }
  EXPECT_EQ(desktop_->windowTitle(gone), "");
  EXPECT_EQ(desktop_->windowProcessId(gone), 0u);
}

TEST_F(WindowsDesktop, InputEndsTheIdleTime) {
  TestWindow window(L"input", TestWindow::Shown::kYes);
  ASSERT_TRUE(window.bringToFront());
  // Idle time grows while nothing happens; a mouse move there and back ends it.
  uint32_t before = 0;
  ASSERT_TRUE(testing::eventually(
      [&] {
        pumpMessages();
        return (before = desktop_->idleMs()) >= 300;
      },
      kWait, kStep));
  INPUT moves[2] = {};
  for (INPUT& move : moves) {
    move.type = INPUT_MOUSE;
    move.mi.dwFlags = MOUSEEVENTF_MOVE;
  }
  moves[0].mi.dx = 1;
  moves[1].mi.dx = -1;
  ASSERT_EQ(::SendInput(2, moves, sizeof(INPUT)), 2u);
  pumpMessages();
  EXPECT_LT(desktop_->idleMs(), before);
  // The counter moves on.
  const uint32_t first = desktop_->tickMs();
  EXPECT_TRUE(testing::eventually([&] { return desktop_->tickMs() != first; }, kWait, kStep));
}

// A program of the test, copied under another name and started; ended when the test ends.
class Helper {
 public:
  Helper(const std::filesystem::path& exe, const std::wstring& arguments) {
    std::wstring line = L"\"" + exe.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &info)) {
      process_.reset(info.hProcess);
      ::CloseHandle(info.hThread);
      pid_ = info.dwProcessId;
    }
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    if (process_) {
      ::TerminateProcess(process_.get(), 0);
      ::WaitForSingleObject(process_.get(), 5000);
    }
  }
  uint32_t pid() const { return pid_; }

 private:
  win32::UniqueHandle process_;
  uint32_t pid_ = 0;
};

// A Store application's window is a frame of ApplicationFrameHost.exe with the application's own
// window inside it, owned by the application's process: the frame is named after that process.
TEST_F(WindowsDesktop, AStoreApplicationsFrameBelongsToTheApplicationItHosts) {
  // The helper program of the end-to-end run plays the frame host and the application.
  const std::filesystem::path helper =
      executablePath()->parent_path() / L"e2e" / L"wine" / L"windows" / L"e2e_test_window.exe";
  if (!std::filesystem::exists(helper)) GTEST_SKIP() << "no " << pathToUtf8(helper);
  testing::TempDir dir;
  for (const wchar_t* name : {L"ApplicationFrameHost.exe", L"CalculatorApp.exe"})
    std::filesystem::copy_file(helper, dir.path() / name);

  Helper frameHost(dir.path() / L"ApplicationFrameHost.exe", L"frame 30 Calculator");
  ASSERT_NE(frameHost.pid(), 0u);
  HWND frame = nullptr;
  ASSERT_TRUE(testing::eventually(
      [&] { return (frame = ::FindWindowW(L"lumora.test.frame", L"Calculator")); }, kWait, kStep));
  const WindowId id = static_cast<WindowId>(reinterpret_cast<uintptr_t>(frame));
  // Empty (a suspended application), the frame is the frame host's.
  EXPECT_EQ(desktop_->windowProcessId(id), frameHost.pid());

  Helper application(dir.path() / L"CalculatorApp.exe", L"hosted 30 Calculator");
  ASSERT_NE(application.pid(), 0u);
  ASSERT_TRUE(
      testing::eventually([&] { return desktop_->windowProcessId(id) == application.pid(); }, kWait, kStep));
  EXPECT_EQ(desktop_->processImageName(application.pid()), "CalculatorApp.exe");

  // Any other program's window keeps its own process, whatever it holds.
  TestWindow plain(L"Not a frame");
  Helper inside(dir.path() / L"CalculatorApp.exe", L"hosted 30 \"Not a frame\"");
  ASSERT_TRUE(testing::eventually(
      [&] {
        pumpMessages();
        return ::FindWindowExW(plain.get(), nullptr, L"lumora.test.hosted", nullptr) != nullptr;
      },
      kWait, kStep));
  EXPECT_EQ(desktop_->windowProcessId(plain.id()), currentProcessId());
}

}  // namespace
}  // namespace lumora
