// The Windows shell's tray icon and its popup menu, and the end of the user's session. Each test
// runs a shell of its own and does its checks inside it, on the main thread.

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/windows/shell_runtime.h"

namespace lumora {
namespace {

RgbaImage square(uint8_t alpha) {
  RgbaImage image{16, 16, {}};
  for (int i = 0; i < 16 * 16; ++i) image.pixels.insert(image.pixels.end(), {200, 80, 20, alpha});
  return image;
}

const std::vector<TrayMenuEntry> kMenu = {{"record", "Record", true},
                                          {"pause", "Pause for an hour"},
                                          {"", ""},
                                          {"open", "Open & see"},
                                          {"quit", "Quit"}};

// Whether the notification area holds the shell's icon: only an icon it knows can be modified.
bool iconPresent() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = win32::shellWindow();
  data.uID = 1;
  data.uFlags = NIF_TIP;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

struct MenuItem {
  UINT type;
  UINT id;
  bool checked;
  std::wstring text;
  bool operator==(const MenuItem&) const = default;
};

std::vector<MenuItem> menuItems() {
  std::vector<MenuItem> items;
  HMENU menu = win32::trayMenu();
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 63;
    if (!::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) break;
    items.push_back({info.fType & MFT_SEPARATOR, info.wID, (info.fState & MFS_CHECKED) != 0, text});
  }
  return items;
}

// Closes a menu that the test's keys did not close, so that a fault fails the test instead of
// leaving it waiting.
void CALLBACK closeMenu(HWND, UINT, UINT_PTR, DWORD) noexcept { ::EndMenu(); }

TEST(WindowsTray, MenuCheckMarkIconAndChoiceFollowTheShell) {
  std::vector<std::string> chosen;
  ShellHandlers handlers;
  handlers.menuChosen = [&](std::string_view id) { chosen.emplace_back(id); };
  handlers.setup = [&]() -> Result<void> {
    Result<void> made =
        createTray(kMenu, square(255), square(89), TrayLook{true, true, "Lumora — recording", false, ""});
    if (!made) return made;
    runOnMainThread([&] {
      const std::vector<MenuItem> expected = {{0, 1, true, L"Record"},
                                              {0, 2, false, L"Pause for an hour"},
                                              {MFT_SEPARATOR, 0, false, L""},
                                              {0, 4, false, L"Open && see"},
                                              {0, 5, false, L"Quit"}};
      EXPECT_EQ(menuItems(), expected);
      ASSERT_TRUE(trayCanAppear());
      EXPECT_TRUE(iconPresent());

      updateTray(TrayLook{false, false, "Lumora — recording off", false, ""});
      EXPECT_FALSE(menuItems()[0].checked);
      updateTray(TrayLook{true, false, "Lumora — paused", true, "Resume (paused until 2:05 PM)"});
      EXPECT_TRUE(menuItems()[0].checked);
      EXPECT_EQ(menuItems()[1].text, L"Resume (paused until 2:05 PM)");
      EXPECT_TRUE(iconPresent());
      // A look without a pause text gives the entry its own back.
      updateTray(TrayLook{true, true, "Lumora — recording", false, ""});
      EXPECT_EQ(menuItems()[1].text, L"Pause for an hour");
      updateTray(TrayLook{true, false, "Lumora — paused", true, "Resume (paused until 2:05 PM)"});

      // A right click as the notification area (version 4) reports it; the keys wait in the queue for the
      // menu: down to "record", down to "pause", then Enter.
      HWND window = win32::shellWindow();
      for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) ::PostMessageW(window, WM_KEYDOWN, key, 0);
      const UINT_PTR timer = ::SetTimer(nullptr, 0, 5000, closeMenu);
      ::SendMessageW(window, win32::kTrayMessage, MAKEWPARAM(100, 100), MAKELPARAM(WM_CONTEXTMENU, 1));
      ::KillTimer(nullptr, timer);
      EXPECT_EQ(chosen, std::vector<std::string>{"pause"});

      // Explorer started again and knows no icon: TaskbarCreated brings it back.
      NOTIFYICONDATAW data{};
      data.cbSize = sizeof data;
      data.hWnd = window;
      data.uID = 1;
      ::Shell_NotifyIconW(NIM_DELETE, &data);
      EXPECT_FALSE(iconPresent());
      ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
      EXPECT_TRUE(iconPresent());

      win32::removeTray();
      EXPECT_FALSE(iconPresent());
      EXPECT_FALSE(trayCanAppear());
      quitShell(0);
    });
    return {};
  };
  EXPECT_EQ(runShell({"unit_platform", "--hidden"}, handlers), 0);
}

TEST(WindowsShellEnd, TheSessionEndingStoresBeforeTheAnswer) {
  int requests = 0;
  ShellHandlers handlers;
  handlers.endRequested = [&] {
    ++requests;
    quitShell(3);
  };
  handlers.setup = [&]() -> Result<void> {
    runOnMainThread([&] {
      HWND window = win32::shellWindow();
      // The question alone ends nothing: another program may still refuse the end.
      EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
      ::SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
      EXPECT_EQ(requests, 0);
      ::SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
      EXPECT_EQ(requests, 1);
      ::SendMessageW(window, WM_ENDSESSION, TRUE, 0);
      EXPECT_EQ(requests, 1);
    });
    return {};
  };
  EXPECT_EQ(runShell({"unit_platform", "--hidden"}, handlers), 3);
  EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace lumora
