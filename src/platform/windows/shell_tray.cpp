// The notification-area icon through Shell_NotifyIconW on the shell's message window: the live or
// the faded image and the tooltip as the look says, and a left click that shows the window. The
// menu of a right click, and adding the icon again when Explorer restarts (TaskbarCreated), are
// not built yet.

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

#include "platform/shell.h"
#include "platform/windows/shell_runtime.h"
#include "platform/windows/win32.h"

namespace lumora {
namespace {

constexpr UINT kIconId = 1;

// Owns an icon made by the program.
class UniqueIcon {
 public:
  UniqueIcon() = default;
  explicit UniqueIcon(HICON icon) : icon_(icon) {}
  UniqueIcon(UniqueIcon&& other) noexcept : icon_(std::exchange(other.icon_, nullptr)) {}
  UniqueIcon& operator=(UniqueIcon&& other) noexcept {
    if (this != &other) {
      reset();
      icon_ = std::exchange(other.icon_, nullptr);
    }
    return *this;
  }
  UniqueIcon(const UniqueIcon&) = delete;
  UniqueIcon& operator=(const UniqueIcon&) = delete;
  ~UniqueIcon() { reset(); }
  HICON get() const { return icon_; }
  void reset() {
    if (icon_) ::DestroyIcon(icon_);
    icon_ = nullptr;
  }

 private:
  HICON icon_ = nullptr;
};

struct Tray {
  bool shown = false;
  UniqueIcon live;
  UniqueIcon faded;
  TrayLook look;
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
  data.hIcon = look.live ? tray().live.get() : tray().faded.get();
  const std::wstring tip = win32::wideFromUtf8(look.tooltip);
  std::wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
  return data;
}

}  // namespace

Result<void> createTray(const std::vector<TrayMenuEntry>&, const RgbaImage& liveIcon,
                        const RgbaImage& fadedIcon, const TrayLook& look) {
  if (!win32::shellWindow()) return failure("the shell has no window for the tray icon");
  std::optional<UniqueIcon> live = iconOf(liveIcon);
  std::optional<UniqueIcon> faded = iconOf(fadedIcon);
  if (!live || !faded) return failure("the tray icon could not be made");
  Tray& t = tray();
  t.live = std::move(*live);
  t.faded = std::move(*faded);
  t.look = look;
  NOTIFYICONDATAW data = iconData(look);
  // Without a notification area (no Explorer yet) the icon is not shown; trayCanAppear says so.
  t.shown = ::Shell_NotifyIconW(NIM_ADD, &data);
  if (t.shown) {
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return {};
}

bool trayCanAppear() { return tray().shown; }

void updateTray(const TrayLook& look) {
  Tray& t = tray();
  if (!t.shown || look == t.look) return;
  t.look = look;
  NOTIFYICONDATAW data = iconData(look);
  ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

namespace win32 {

void trayNotification(WPARAM, LPARAM lParam) {
  // With NOTIFYICON_VERSION_4 the event is the low word: NIN_SELECT for a left click, once its
  // button is released, and NIN_KEYSELECT for the keyboard's choice of the icon.
  switch (LOWORD(lParam)) {
    case NIN_SELECT:
    case NIN_KEYSELECT:
      trayIconActivated();
      break;
    default:
      break;
  }
}

void removeTray() {
  Tray& t = tray();
  if (!t.shown) return;
  NOTIFYICONDATAW data = iconData(t.look);
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  t.shown = false;
}

}  // namespace win32
}  // namespace lumora
