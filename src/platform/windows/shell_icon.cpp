// The application's icon, as the program's icon resource holds it in several sizes, read at the
// size the notification area draws it for the display's DPI (the system's small-icon size), so
// that Explorer never has to shrink or stretch it.

#include <windows.h>

#include <memory>
#include <type_traits>

#include "platform/shell.h"
#include "platform/windows/shell_runtime.h"

namespace lumora {
namespace win32 {
namespace {

struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

}  // namespace

std::optional<RgbaImage> iconImage(HMODULE module, const wchar_t* name, int side) {
  if (side <= 0) return std::nullopt;
  // The entry that fits the size best; the system scales it only when none has that size.
  std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter> icon(
      static_cast<HICON>(::LoadImageW(module, name, IMAGE_ICON, side, side, LR_DEFAULTCOLOR)));
  if (!icon) return std::nullopt;
  ICONINFO info{};
  if (!::GetIconInfo(icon.get(), &info)) return std::nullopt;
  UniqueBitmap colour(info.hbmColor);
  UniqueBitmap mask(info.hbmMask);
  if (!colour) return std::nullopt;
  BITMAP bitmap{};
  if (!::GetObjectW(colour.get(), sizeof bitmap, &bitmap) || bitmap.bmWidth <= 0 || bitmap.bmHeight <= 0) {
    return std::nullopt;
  }
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = bitmap.bmWidth;
  format.bmiHeader.biHeight = -bitmap.bmHeight;  // rows top to bottom
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  RgbaImage image{bitmap.bmWidth, bitmap.bmHeight,
                  std::vector<uint8_t>(static_cast<std::size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4)};
  HDC screen = ::GetDC(nullptr);
  const int rows = ::GetDIBits(screen, colour.get(), 0, static_cast<UINT>(bitmap.bmHeight),
                               image.pixels.data(), &format, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  if (rows != bitmap.bmHeight) return std::nullopt;
  // The bitmap of a 32-bit icon holds blue, green, red and straight alpha.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) std::swap(image.pixels[i], image.pixels[i + 2]);
  return image;
}

int smallIconSide() {
  // The notification area sits on the primary display, where the shell's hidden window is too.
  HWND window = shellWindow();
  const UINT dpi = window ? ::GetDpiForWindow(window) : ::GetDpiForSystem();
  return ::GetSystemMetricsForDpi(SM_CXSMICON, dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI);
}

}  // namespace win32

std::optional<RgbaImage> applicationIcon() {
  return win32::iconImage(win32::programInstance(), L"LUMORA", win32::smallIconSide());
}

}  // namespace lumora
