// The notification-area icon through Shell_NotifyIconW on the shell's hidden window: the live or
// the faded image and the tooltip as the look says, a left click that shows the window, and a
// popup menu on a right click whose check item follows the look. When Explorer starts again
// (TaskbarCreated) the icon is added once more, as it was.

#include <windows.h>

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/shell.h"
#include "platform/windows/shell_runtime.h"
#include "platform/windows/win32.h"

namespace lumora {
namespace {

constexpr UINT kIconId = 1;

// Owns an icon made by the program.
struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// Owns the popup menu.
struct MenuDeleter {
  void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

struct Tray {
  bool created = false;
  bool shown = false;
  // Whether the notification area speaks NOTIFYICON_VERSION_4; an older one reports plain mouse
  // messages, and the menu then opens on WM_RBUTTONUP.
  bool versionFour = false;
  UniqueIcon live;
  UniqueIcon faded;
  UniqueIcon paused;
  TrayLook look;
  UniqueMenu menu;
  std::vector<std::string> ids;  // by command id - 1
  UINT checkableCommand = 0;     // 0 when no entry is checkable
  UINT pauseCommand = 0;         // the entry "pause", whose text follows the look
  std::wstring pauseOwnText;     // its text in the menu, which an empty pause text of a look keeps
};

Tray& tray() {
  static Tray instance;
  return instance;
}

// An icon from straight-alpha RGBA pixels: a 32-bit colour bitmap (blue, green, red, alpha) and an
// empty mask, which together say that the alpha channel draws it.
std::optional<UniqueIcon> iconOf(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::nullopt;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = image.width;
  header.bV5Height = -image.height;  // rows top to bottom
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP colour =
      ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (!colour || !bits) return std::nullopt;
  auto* out = static_cast<uint8_t*>(bits);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i];
    out[i + 3] = image.pixels[i + 3];
  }
  const std::vector<uint8_t> zeros(static_cast<std::size_t>((image.width + 15) / 16 * 2) * image.height, 0);
  HBITMAP mask = ::CreateBitmap(image.width, image.height, 1, 1, zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask ? ::CreateIconIndirect(&info) : nullptr;
  ::DeleteObject(colour);
  if (mask) ::DeleteObject(mask);
  if (!icon) return std::nullopt;
  return UniqueIcon(icon);
}

NOTIFYICONDATAW iconData(const TrayLook& look) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = win32::shellWindow();
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = win32::kTrayMessage;
  data.hIcon = look.paused && tray().paused ? tray().paused.get()
               : look.live                  ? tray().live.get()
                                            : tray().faded.get();
  // The tooltip shows its line feeds as lines. What does not fit is cut, never between the two
  // halves of a surrogate pair.
  const std::wstring tip = win32::wideFromUtf8(look.tooltip);
  std::size_t units = std::min(tip.size(), std::size(data.szTip) - 1);
  if (units < tip.size() && units > 0 && IS_HIGH_SURROGATE(tip[units - 1])) --units;
  std::wmemcpy(data.szTip, tip.c_str(), units);
  data.szTip[units] = L'\0';
  return data;
}

// Puts the icon into the notification area; false when there is none (no Explorer yet).
bool addIcon() {
  Tray& t = tray();
  NOTIFYICONDATAW data = iconData(t.look);
  if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  t.versionFour = ::Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

Result<UniqueMenu> menuOf(const std::vector<TrayMenuEntry>& entries) {
  UniqueMenu menu(::CreatePopupMenu());
  if (!menu) return failure(win32::lastErrorText("CreatePopupMenu"));
  Tray& t = tray();
  t.ids.clear();
  t.checkableCommand = 0;
  t.pauseCommand = 0;
  for (const TrayMenuEntry& entry : entries) {
    t.ids.push_back(entry.id);
    const auto command = static_cast<UINT>(t.ids.size());
    BOOL added = FALSE;
    if (entry.id.empty()) {
      added = ::AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
    } else {
      // A "&" would otherwise underline the letter after it.
      std::wstring text = win32::wideFromUtf8(entry.text);
      for (std::size_t at = text.find(L'&'); at != std::wstring::npos; at = text.find(L'&', at + 2)) {
        text.insert(at, 1, L'&');
      }
      added = ::AppendMenuW(menu.get(), MF_STRING, command, text.c_str());
      if (entry.checkable && t.checkableCommand == 0) t.checkableCommand = command;
      if (entry.id == "pause") {
        t.pauseCommand = command;
        t.pauseOwnText = text;
      }
    }
    if (!added) return failure(win32::lastErrorText("AppendMenuW"));
  }
  return menu;
}

// The entry "pause" reads "Resume (paused until ...)" while paused; an empty text gives it back
// its own.
void applyPauseText(const std::string& text) {
  Tray& t = tray();
  if (!t.menu || t.pauseCommand == 0) return;
  std::wstring wide = t.pauseOwnText;
  if (!text.empty()) {
    wide = win32::wideFromUtf8(text);
    for (std::size_t at = wide.find(L'&'); at != std::wstring::npos; at = wide.find(L'&', at + 2))
      wide.insert(at, 1, L'&');
  }
  ::ModifyMenuW(t.menu.get(), t.pauseCommand, MF_BYCOMMAND | MF_STRING, t.pauseCommand, wide.c_str());
}

void applyCheck(bool checked) {
  Tray& t = tray();
  if (t.menu && t.checkableCommand != 0) {
    ::CheckMenuItem(t.menu.get(), t.checkableCommand, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
  }
}

// Opens the popup menu at a point of the screen and carries out the entry chosen there.
void openTrayMenu(POINT at) {
  Tray& t = tray();
  HWND window = win32::shellWindow();
  if (!t.menu || !window) return;
  // The menu closes when the user clicks elsewhere only if its owner is the foreground window;
  // the message posted afterwards lets a second right click open it again at once.
  ::SetForegroundWindow(window);
  const UINT command = static_cast<UINT>(::TrackPopupMenuEx(
      t.menu.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, window, nullptr));
  ::PostMessageW(window, WM_NULL, 0, 0);
  if (command == 0 || command > t.ids.size()) return;
  // The handler may change the tray, which holds the ids: it gets a copy.
  const std::string id = t.ids[command - 1];
  win32::trayMenuChosen(id);
}

}  // namespace

Result<void> createTray(const std::vector<TrayMenuEntry>& entries, const RgbaImage& liveIcon,
                        const RgbaImage& fadedIcon, const TrayLook& look) {
  if (!win32::shellWindow()) return failure("the shell has no window for the tray icon");
  std::optional<UniqueIcon> live = iconOf(liveIcon);
  std::optional<UniqueIcon> faded = iconOf(fadedIcon);
  if (!live || !faded) return failure("the tray icon could not be made");
  Result<UniqueMenu> menu = menuOf(entries);
  if (!menu) return failure(menu.error());
  Tray& t = tray();
  t.live = std::move(*live);
  t.faded = std::move(*faded);
  if (std::optional<UniqueIcon> paused = iconOf(pausedIcon(fadedIcon))) t.paused = std::move(*paused);
  t.menu = std::move(*menu);
  t.look = look;
  applyCheck(look.checked);
  applyPauseText(look.pauseText);
  t.created = true;
  // Without a notification area (no Explorer yet) the icon is not shown; trayCanAppear says so,
  // and TaskbarCreated adds it once Explorer runs.
  t.shown = addIcon();
  return {};
}

bool trayCanAppear() { return tray().shown; }

void updateTray(const TrayLook& look) {
  Tray& t = tray();
  if (!t.created || look == t.look) return;
  t.look = look;
  applyCheck(look.checked);
  applyPauseText(look.pauseText);
  if (!t.shown) return;
  NOTIFYICONDATAW data = iconData(look);
  ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

namespace win32 {

void trayNotification(WPARAM wParam, LPARAM lParam) {
  Tray& t = tray();
  if (t.versionFour) {
    // With NOTIFYICON_VERSION_4 the event is the low word of lParam and the point of a mouse event
    // is in wParam: NIN_SELECT for a left click once its button is released, NIN_KEYSELECT for
    // the keyboard's choice of the icon, WM_CONTEXTMENU for a right click or the menu key.
    switch (LOWORD(lParam)) {
      case NIN_SELECT:
      case NIN_KEYSELECT:
        trayIconActivated();
        break;
      case WM_CONTEXTMENU:
        openTrayMenu(POINT{GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)});
        break;
      default:
        break;
    }
    return;
  }
  // An older notification area sends the mouse message itself, without the point.
  switch (lParam) {
    case WM_LBUTTONUP:
      trayIconActivated();
      break;
    case WM_RBUTTONUP: {
      POINT at{};
      ::GetCursorPos(&at);
      openTrayMenu(at);
      break;
    }
    default:
      break;
  }
}

HMENU trayMenu() { return tray().menu.get(); }

void trayShellRestarted() {
  Tray& t = tray();
  if (!t.created) return;
  // A new Explorer knows no icon; an icon that is still there (a repeated message) is replaced.
  if (t.shown) {
    NOTIFYICONDATAW data = iconData(t.look);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
  }
  t.shown = addIcon();
}

void removeTray() {
  Tray& t = tray();
  if (t.shown) {
    NOTIFYICONDATAW data = iconData(t.look);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
  }
  t.shown = false;
  t.created = false;
  t.menu.reset();
  t.ids.clear();
  t.checkableCommand = 0;
  t.pauseCommand = 0;
}

}  // namespace win32
}  // namespace lumora
