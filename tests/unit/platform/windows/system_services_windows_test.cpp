// The pieces that reach other programs' services through COM: UI Automation, the media session
// manager and the audio meters. Where a service's class is not registered (under Wine) each
// answers "absent" at once and leaves no thread behind; where it is, each answers within its
// time limit.

#include <windows.h>

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include "platform/desktop.h"
#include "platform/media.h"
#include "platform/windows/com.h"
#include "platform/windows/media_session_mapping.h"
#include "platform/windows/uia_reader.h"
#include "platform/windows/win32.h"

namespace lumora {
namespace {

int threadsOfThisProcess() {
  win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return -1;
  const DWORD self = ::GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more;
       more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  return count;
}

// A top-level window with one child button, whose name UI Automation reports.
class WindowWithButton {
 public:
  WindowWithButton() {
    window_ = ::CreateWindowExW(0, L"STATIC", L"Lumora test window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                300, 200, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window_) {
      ::CreateWindowExW(0, L"BUTTON", L"Accept", WS_CHILD | WS_VISIBLE, 10, 10, 100, 30, window_, nullptr,
                        ::GetModuleHandleW(nullptr), nullptr);
    }
  }
  ~WindowWithButton() {
    if (window_) ::DestroyWindow(window_);
  }
  WindowId id() const { return static_cast<WindowId>(reinterpret_cast<uintptr_t>(window_)); }
  explicit operator bool() const { return window_ != nullptr; }

 private:
  HWND window_ = nullptr;
};

// Threads that COM itself starts on first use stay for the process; they are counted once here
// so that only the pieces' own threads are compared below.
class SystemServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) ::CoUninitialize();
  }
};

TEST_F(SystemServicesTest, UiAutomationAnswersWithinItsLimitOrIsAbsentWithoutAThread) {
  const int before = threadsOfThisProcess();
  std::unique_ptr<WindowInspector> inspector = win32::openUiAutomation();
  if (!inspector) {
    // Its class is not registered: nothing was left running, and the desktop cannot look inside.
    EXPECT_EQ(threadsOfThisProcess(), before);
    std::unique_ptr<Desktop> desktop = openDesktop();
    EXPECT_TRUE(desktop->childNames(1).empty());
    EXPECT_EQ(desktop->findAddressBar(1).outcome, AddressBarSearch::Outcome::kUnavailable);
    EXPECT_EQ(desktop->addressBarText(1), std::nullopt);
    desktop->releaseAddressBar(1);
    return;
  }
  WindowWithButton window;
  ASSERT_TRUE(window);
  EXPECT_EQ(inspector->childNames(window.id()), std::vector<std::string>{"Accept"});
  EXPECT_EQ(inspector->findAddressBar(window.id()).outcome, AddressBarSearch::Outcome::kNotFound);
  inspector.reset();
  EXPECT_EQ(threadsOfThisProcess(), before);
}

TEST_F(SystemServicesTest, UiAutomationGivesUpAsSoonAsTheInspectorDoes) {
  win32::ComApartment apartment(COINIT_MULTITHREADED);
  ASSERT_TRUE(apartment.usable());
  std::optional<win32::AutomationLimits> limits = win32::automationLimits();
  if (!limits) GTEST_SKIP() << "this UI Automation has no time limits to set (no CUIAutomation8)";
  EXPECT_EQ(limits->connectionMs, 1000u);
  EXPECT_EQ(limits->transactionMs, 2000u);
}

TEST_F(SystemServicesTest, MediaSessionsAndAudioMetersAnswerOrAreAbsentWithoutAThread) {
  const int before = threadsOfThisProcess();
  {
    std::unique_ptr<MediaSessionSource> sessions = openMediaSessions();
    // Present, the manager lists whatever plays now (perhaps nothing) within its limit.
    if (sessions) sessions->sessions();
    std::unique_ptr<AudioMeterSource> meters = openAudioMeters();
    if (meters) {
      for (const AudioStream& stream : meters->streams()) {
        EXPECT_GE(stream.peak, 0.0);
        EXPECT_LE(stream.peak, 1.0);
      }
    }
  }
  EXPECT_EQ(threadsOfThisProcess(), before);
}

TEST(MediaSessionMappingTest, OnlyAPlayingStatusPlaysAndAnEmptyTitleIsNone) {
  using win32::media_control::PlaybackStatus;
  const std::pair<std::optional<PlaybackStatus>, bool> statuses[] = {
      {PlaybackStatus::kPlaying, true},
      {PlaybackStatus::kPaused, false},
      {PlaybackStatus::kStopped, false},
      {PlaybackStatus::kChanging, false},
      {PlaybackStatus::kOpened, false},
      {PlaybackStatus::kClosed, false},
      {std::nullopt, false},
  };
  for (const auto& [status, playing] : statuses) {
    EXPECT_EQ(win32::mediaSessionOf(L"Chrome", status, std::nullopt).playing, playing);
  }
  MediaSession session = win32::mediaSessionOf(L"Microsoft.ZuneVideo_8wekyb3d8bbwe!Microsoft.ZuneVideo",
                                               PlaybackStatus::kPlaying, std::wstring(L"Lecture \u00b7 1"));
  EXPECT_EQ(session.identity, "Microsoft.ZuneVideo_8wekyb3d8bbwe!Microsoft.ZuneVideo");
  EXPECT_EQ(session.title, "Lecture \xc2\xb7 1");
  EXPECT_EQ(win32::mediaSessionOf(L"vlc", PlaybackStatus::kPlaying, std::wstring()).title, std::nullopt);
  // Text the player got wrong still arrives as valid UTF-8.
  EXPECT_EQ(win32::mediaSessionOf(std::wstring(L"a\xd800"
                                               L"b"),
                                  std::nullopt, std::nullopt)
                .identity,
            "a\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace lumora
