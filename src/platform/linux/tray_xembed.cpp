// The system tray icon over Xlib: the freedesktop system tray protocol (a dock request to the
// owner of _NET_SYSTEM_TRAY_S<screen>, which embeds our window with XEmbed), the icon composited
// with XRender, and the menu and tooltip drawn with Xft. Part of the xtray module.

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/tray_xembed_module.h"
#include "util/identity.h"

// After the C++ headers: Xlibint.h (which declares the per-connection error hook) defines min and
// max as macros.
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
#undef min
#undef max

namespace lumora {
namespace {

constexpr long kSystemTrayRequestDock = 0;
constexpr long kXembedMapped = 1;
constexpr int kInitialIconSize = 22;
constexpr guint kTooltipDelayMs = 600;
constexpr char kFontPattern[] = "sans-10";
constexpr int kMenuPaddingX = 12;
constexpr int kMenuPaddingY = 4;
constexpr int kRowPaddingY = 5;
constexpr int kSeparatorHeight = 9;
constexpr char kCheckMark[] = "\u2713";

// Colours of the menu and the tooltip, as 16-bit RGB.
struct Rgb {
  unsigned short red, green, blue;
};
constexpr Rgb kMenuBackground{0xf6f6, 0xf5f5, 0xf4f4};
constexpr Rgb kMenuBorder{0xb0b0, 0xb0b0, 0xb0b0};
constexpr Rgb kMenuText{0x1e1e, 0x1e1e, 0x1e1e};
constexpr Rgb kHighlight{0x3535, 0x8484, 0xe4e4};
constexpr Rgb kHighlightText{0xffff, 0xffff, 0xffff};
constexpr Rgb kSeparator{0xd0d0, 0xd0d0, 0xd0d0};
constexpr Rgb kTipBackground{0x3333, 0x3333, 0x3333};
constexpr Rgb kTipText{0xffff, 0xffff, 0xffff};

// One row of the open menu: an entry or a separator, and where it lies.
struct MenuRow {
  int entry = -1;  // index into the menu; -1 for a separator
  int top = 0;
  int height = 0;
};

struct XTray {
  const XTrayHost* host = nullptr;
  Display* display = nullptr;
  int screen = 0;
  Window root = None;
  guint source = 0;

  Atom selection = None;  // _NET_SYSTEM_TRAY_S<screen>
  Atom manager = None;    // MANAGER
  Atom opcode = None;
  Atom trayVisual = None;
  Atom xembedInfo = None;
  Atom wmName = None;
  Atom utf8 = None;
  Atom windowType = None;
  Atom typePopupMenu = None;
  Atom typeTooltip = None;
  Atom wmPid = None;

  std::vector<TrayMenuEntry> menu;
  RgbaImage live;
  RgbaImage faded;
  RgbaImage paused;
  TrayLook look;

  Window tray = None;  // the system tray we are docked in, or None while we wait for one
  Window icon = None;
  Visual* iconVisual = nullptr;
  Colormap iconColormap = None;  // ours to free when the tray asked for its own visual
  int width = kInitialIconSize;
  int height = kInitialIconSize;

  XftFont* font = nullptr;
  bool fontTried = false;

  Window tip = None;
  guint tipTimer = 0;

  Window menuWindow = None;
  std::vector<MenuRow> rows;
  int menuWidth = 0;
  int menuHeight = 0;
  int hovered = -1;  // index into rows
};

XTray& tray() {
  static XTray instance;
  return instance;
}

// Xlib ends the process on an X error unless told otherwise, and the tray or our own windows can
// vanish between two requests. Every error on this connection is swallowed by a hook on it, which
// Xlib asks before any process-wide handler.
int swallowError(Display*, xError*, XExtCodes*, int* result) {
  *result = 0;
  return 1;
}

void processEvents();

// ---- Pixels ----

// The image scaled to size × size by area averaging, as premultiplied ARGB words.
std::vector<uint32_t> scaledPremultiplied(const RgbaImage& image, int size) {
  std::vector<uint32_t> out(static_cast<std::size_t>(size) * size, 0);
  if (image.width <= 0 || image.height <= 0 || size <= 0) return out;
  const double sx = static_cast<double>(image.width) / size;
  const double sy = static_cast<double>(image.height) / size;
  for (int dy = 0; dy < size; ++dy) {
    const double y0 = dy * sy, y1 = (dy + 1) * sy;
    for (int dx = 0; dx < size; ++dx) {
      const double x0 = dx * sx, x1 = (dx + 1) * sx;
      double a = 0, r = 0, g = 0, b = 0, area = 0;
      for (int y = static_cast<int>(y0); y < image.height && y < y1; ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = static_cast<int>(x0); x < image.width && x < x1; ++x) {
          const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
          const uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
          const double alpha = p[3] / 255.0;
          r += w * p[0] * alpha;
          g += w * p[1] * alpha;
          b += w * p[2] * alpha;
          a += w * p[3];
          area += w;
        }
      }
      if (area <= 0) continue;
      auto channel = [&](double v) { return static_cast<uint32_t>(std::clamp(v / area + 0.5, 0.0, 255.0)); };
      out[static_cast<std::size_t>(dy) * size + dx] =
          (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
    }
  }
  return out;
}

// ---- Text ----

XftFont* font() {
  XTray& t = tray();
  if (!t.fontTried) {
    t.fontTried = true;
    t.font = XftFontOpenName(t.display, t.screen, kFontPattern);
  }
  return t.font;
}

int textWidth(const std::string& text) {
  XftFont* f = font();
  if (!f || text.empty()) return 0;
  XGlyphInfo extents{};
  XftTextExtentsUtf8(tray().display, f, reinterpret_cast<const FcChar8*>(text.data()),
                     static_cast<int>(text.size()), &extents);
  return extents.xOff;
}

int lineHeight() {
  XftFont* f = font();
  return f ? f->ascent + f->descent : 12;
}

// Something to draw on a window of the default visual, released at the end of the scope.
class Canvas {
 public:
  explicit Canvas(Window window) {
    XTray& t = tray();
    visual_ = DefaultVisual(t.display, t.screen);
    colormap_ = DefaultColormap(t.display, t.screen);
    draw_ = XftDrawCreate(t.display, window, visual_, colormap_);
  }
  ~Canvas() {
    for (XftColor& color : colors_) XftColorFree(tray().display, visual_, colormap_, &color);
    if (draw_) XftDrawDestroy(draw_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void fill(Rgb rgb, int x, int y, int width, int height) {
    if (draw_)
      XftDrawRect(draw_, color(rgb), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  }
  void text(Rgb rgb, int x, int baseline, const std::string& text) {
    XftFont* f = font();
    if (!draw_ || !f || text.empty()) return;
    XftDrawStringUtf8(draw_, color(rgb), f, x, baseline, reinterpret_cast<const FcChar8*>(text.data()),
                      static_cast<int>(text.size()));
  }

 private:
  const XftColor* color(Rgb rgb) {
    XRenderColor value{rgb.red, rgb.green, rgb.blue, 0xffff};
    colors_.emplace_back();
    XftColorAllocValue(tray().display, visual_, colormap_, &value, &colors_.back());
    return &colors_.back();
  }

  Visual* visual_ = nullptr;
  Colormap colormap_ = None;
  XftDraw* draw_ = nullptr;
  std::vector<XftColor> colors_;
};

// An override-redirect window for a menu or a tooltip, of the window type `type`.
Window popupWindow(int x, int y, int width, int height, Atom type, long events) {
  XTray& t = tray();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.save_under = True;
  attributes.event_mask = events;
  attributes.background_pixel = WhitePixel(t.display, t.screen);
  Window window = XCreateWindow(t.display, t.root, x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWSaveUnder | CWEventMask | CWBackPixel, &attributes);
  XChangeProperty(t.display, window, t.windowType, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  XClassHint hint{const_cast<char*>("lumora"), const_cast<char*>(kProductName)};
  XSetClassHint(t.display, window, &hint);
  return window;
}

// Where a popup of this size goes near the pointer at (x, y): below and to the right of it, or
// above and to the left where the screen ends.
std::pair<int, int> placeNear(int x, int y, int width, int height, int gap) {
  XTray& t = tray();
  const int screenWidth = DisplayWidth(t.display, t.screen);
  const int screenHeight = DisplayHeight(t.display, t.screen);
  int left = x + gap;
  int top = y + gap;
  if (left + width > screenWidth) left = std::max(0, x - gap - width);
  if (top + height > screenHeight) top = std::max(0, y - gap - height);
  return {left, top};
}

// The text of a menu entry now: the entry "pause" says "Resume ..." while paused.
const std::string& entryText(const TrayMenuEntry& entry) {
  const XTray& t = tray();
  return entry.id == "pause" && !t.look.pauseText.empty() ? t.look.pauseText : entry.text;
}

// The tooltip's lines.
std::vector<std::string> tipLines() {
  std::vector<std::string> lines;
  const std::string& text = tray().look.tooltip;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// ---- Tooltip ----

void hideTip() {
  XTray& t = tray();
  if (t.tipTimer) g_source_remove(t.tipTimer);
  t.tipTimer = 0;
  if (t.tip != None) XDestroyWindow(t.display, t.tip);
  t.tip = None;
}

void drawTip() {
  XTray& t = tray();
  if (t.tip == None) return;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(t.display, t.tip, &attributes)) return;
  Canvas canvas(t.tip);
  canvas.fill(kTipBackground, 0, 0, attributes.width, attributes.height);
  XftFont* f = font();
  int baseline = 5 + (f ? f->ascent : 10);
  for (const std::string& line : tipLines()) {
    canvas.text(kTipText, 8, baseline, line);
    baseline += lineHeight();
  }
}

void showTip() {
  XTray& t = tray();
  if (t.menuWindow != None || t.look.tooltip.empty() || t.tip != None) return;
  Window child = None, rootWindow = None;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(t.display, t.root, &rootWindow, &child, &x, &y, &wx, &wy, &mask)) return;
  int widest = 0;
  const std::vector<std::string> lines = tipLines();
  for (const std::string& line : lines) widest = std::max(widest, textWidth(line));
  const int width = widest + 16;
  const int height = lineHeight() * static_cast<int>(lines.size()) + 10;
  auto [left, top] = placeNear(x, y, width, height, 16);
  t.tip = popupWindow(left, top, width, height, t.typeTooltip, ExposureMask);
  XMapRaised(t.display, t.tip);
}

gboolean onTipTimer(gpointer) noexcept {
  tray().tipTimer = 0;
  showTip();
  processEvents();
  return G_SOURCE_REMOVE;
}

// ---- Menu ----

void drawMenu() {
  XTray& t = tray();
  if (t.menuWindow == None) return;
  Canvas canvas(t.menuWindow);
  canvas.fill(kMenuBorder, 0, 0, t.menuWidth, t.menuHeight);
  canvas.fill(kMenuBackground, 1, 1, t.menuWidth - 2, t.menuHeight - 2);
  XftFont* f = font();
  const int ascent = f ? f->ascent : 10;
  const int checkWidth = textWidth(kCheckMark) + 8;
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const MenuRow& row = t.rows[i];
    if (row.entry < 0) {
      canvas.fill(kSeparator, 1 + kMenuPaddingX / 2, row.top + row.height / 2,
                  t.menuWidth - 2 - kMenuPaddingX, 1);
      continue;
    }
    const TrayMenuEntry& entry = t.menu[static_cast<std::size_t>(row.entry)];
    const bool hot = static_cast<int>(i) == t.hovered;
    if (hot) canvas.fill(kHighlight, 1, row.top, t.menuWidth - 2, row.height);
    const Rgb ink = hot ? kHighlightText : kMenuText;
    const int baseline = row.top + kRowPaddingY + ascent;
    if (entry.checkable && t.look.checked) canvas.text(ink, kMenuPaddingX, baseline, kCheckMark);
    canvas.text(ink, kMenuPaddingX + checkWidth, baseline, entryText(entry));
  }
}

void closeMenu() {
  XTray& t = tray();
  if (t.menuWindow == None) return;
  XUngrabPointer(t.display, CurrentTime);
  XUngrabKeyboard(t.display, CurrentTime);
  XDestroyWindow(t.display, t.menuWindow);
  t.menuWindow = None;
  t.rows.clear();
  t.hovered = -1;
}

void openMenu(int x, int y, Time time) {
  XTray& t = tray();
  closeMenu();
  hideTip();
  const int rowHeight = lineHeight() + 2 * kRowPaddingY;
  const int checkWidth = textWidth(kCheckMark) + 8;
  int widest = 0;
  int top = kMenuPaddingY;
  for (std::size_t i = 0; i < t.menu.size(); ++i) {
    const bool separator = t.menu[i].id.empty();
    const int height = separator ? kSeparatorHeight : rowHeight;
    t.rows.push_back(MenuRow{separator ? -1 : static_cast<int>(i), top, height});
    top += height;
    if (!separator) widest = std::max(widest, textWidth(entryText(t.menu[i])));
  }
  t.menuWidth = std::max(120, widest + checkWidth + 2 * kMenuPaddingX + 2);
  t.menuHeight = top + kMenuPaddingY;
  auto [left, upper] = placeNear(x, y, t.menuWidth, t.menuHeight, 1);
  t.menuWindow = popupWindow(left, upper, t.menuWidth, t.menuHeight, t.typePopupMenu,
                             ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                 LeaveWindowMask | KeyPressMask);
  XMapRaised(t.display, t.menuWindow);
  // Clicks anywhere reach the menu until it closes, so that a click outside closes it.
  XGrabPointer(t.display, t.menuWindow, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
               GrabModeAsync, GrabModeAsync, None, None, time);
  XGrabKeyboard(t.display, t.menuWindow, True, GrabModeAsync, GrabModeAsync, time);
}

// The row under (x, y) of the menu window, or -1.
int rowAt(int x, int y) {
  XTray& t = tray();
  if (x < 0 || x >= t.menuWidth) return -1;
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    if (y >= t.rows[i].top && y < t.rows[i].top + t.rows[i].height) return static_cast<int>(i);
  }
  return -1;
}

void setHovered(int row) {
  XTray& t = tray();
  if (row >= 0 && t.rows[static_cast<std::size_t>(row)].entry < 0) row = -1;
  if (row == t.hovered) return;
  t.hovered = row;
  drawMenu();
}

// Moves the highlight to the next entry up (-1) or down (+1), wrapping, past separators.
void stepHovered(int direction) {
  XTray& t = tray();
  const int count = static_cast<int>(t.rows.size());
  if (count == 0) return;
  int row = t.hovered;
  for (int tries = 0; tries < count; ++tries) {
    row = row < 0 ? (direction > 0 ? 0 : count - 1) : (row + direction + count) % count;
    if (t.rows[static_cast<std::size_t>(row)].entry >= 0) break;
  }
  t.hovered = -1;
  setHovered(row);
}

// Closes the menu, then runs the chosen entry: its handler may change the tray or end the program.
void chooseRow(int row) {
  XTray& t = tray();
  if (row < 0 || t.rows[static_cast<std::size_t>(row)].entry < 0) return;
  const std::string id = t.menu[static_cast<std::size_t>(t.rows[static_cast<std::size_t>(row)].entry)].id;
  closeMenu();
  XFlush(t.display);
  if (t.host && t.host->menuChosen) t.host->menuChosen(id);
}

void onMenuEvent(XEvent& event) {
  XTray& t = tray();
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) drawMenu();
      break;
    case MotionNotify:
      setHovered(rowAt(event.xmotion.x, event.xmotion.y));
      break;
    case LeaveNotify:
      setHovered(-1);
      break;
    case ButtonPress:
      if (rowAt(event.xbutton.x, event.xbutton.y) < 0 &&
          (event.xbutton.x < 0 || event.xbutton.y < 0 || event.xbutton.x >= t.menuWidth ||
           event.xbutton.y >= t.menuHeight)) {
        closeMenu();
      }
      break;
    case ButtonRelease:
      chooseRow(rowAt(event.xbutton.x, event.xbutton.y));
      break;
    case KeyPress: {
      KeySym key = XLookupKeysym(&event.xkey, 0);
      if (key == XK_Escape) closeMenu();
      if (key == XK_Up) stepHovered(-1);
      if (key == XK_Down) stepHovered(1);
      if (key == XK_Return || key == XK_KP_Enter || key == XK_space) chooseRow(t.hovered);
      break;
    }
    default:
      break;
  }
}

// ---- Icon ----

void drawIcon() {
  XTray& t = tray();
  if (t.icon == None) return;
  XClearWindow(t.display, t.icon);
  const int size = std::max(1, std::min(t.width, t.height));
  std::vector<uint32_t> pixels = scaledPremultiplied(t.look.paused ? t.paused
                                                     : t.look.live ? t.live
                                                                   : t.faded,
                                                     size);
  XRenderPictFormat* argb = XRenderFindStandardFormat(t.display, PictStandardARGB32);
  XRenderPictFormat* target = XRenderFindVisualFormat(t.display, t.iconVisual);
  if (!argb || !target) return;
  Pixmap pixmap =
      XCreatePixmap(t.display, t.icon, static_cast<unsigned>(size), static_cast<unsigned>(size), 32);
  GC gc = XCreateGC(t.display, pixmap, 0, nullptr);
  XImage* image = XCreateImage(t.display, DefaultVisual(t.display, t.screen), 32, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(size),
                               static_cast<unsigned>(size), 32, 0);
  if (image) {
    // The words are in this computer's byte order; Xlib reorders them for the server.
    const uint32_t probe = 1;
    const bool littleEndian = *reinterpret_cast<const uint8_t*>(&probe) == 1;
    image->byte_order = littleEndian ? LSBFirst : MSBFirst;
    XPutImage(t.display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(size),
              static_cast<unsigned>(size));
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
  }
  Picture source = XRenderCreatePicture(t.display, pixmap, argb, 0, nullptr);
  Picture destination = XRenderCreatePicture(t.display, t.icon, target, 0, nullptr);
  XRenderComposite(t.display, PictOpOver, source, None, destination, 0, 0, 0, 0, (t.width - size) / 2,
                   (t.height - size) / 2, static_cast<unsigned>(size), static_cast<unsigned>(size));
  XRenderFreePicture(t.display, destination);
  XRenderFreePicture(t.display, source);
  XFreeGC(t.display, gc);
  XFreePixmap(t.display, pixmap);
}

void destroyIcon() {
  XTray& t = tray();
  closeMenu();
  hideTip();
  if (t.icon != None) XDestroyWindow(t.display, t.icon);
  t.icon = None;
  if (t.iconColormap != None) XFreeColormap(t.display, t.iconColormap);
  t.iconColormap = None;
  t.tray = None;
}

// The visual the tray asks its icons to use (one with alpha lets them be drawn over any
// background); nothing when it names none of depth 32.
std::optional<XVisualInfo> trayVisual(Window owner) {
  XTray& t = tray();
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(t.display, owner, t.trayVisual, 0, 1, False, XA_VISUALID, &type, &format, &items,
                         &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  VisualID id =
      items == 1 && format == 32 ? static_cast<VisualID>(*reinterpret_cast<unsigned long*>(data)) : 0;
  XFree(data);
  if (id == 0) return std::nullopt;
  XVisualInfo wanted{};
  wanted.visualid = id;
  int count = 0;
  XVisualInfo* found = XGetVisualInfo(t.display, VisualIDMask, &wanted, &count);
  if (!found) return std::nullopt;
  std::optional<XVisualInfo> result;
  if (count > 0 && found[0].depth == 32) result = found[0];
  XFree(found);
  return result;
}

void createIcon(Window owner) {
  XTray& t = tray();
  XSetWindowAttributes attributes{};
  unsigned long mask = CWEventMask;
  int depth = 0;
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                          EnterWindowMask | LeaveWindowMask;
  if (std::optional<XVisualInfo> visual = trayVisual(owner)) {
    t.iconVisual = visual->visual;
    depth = 32;
    t.iconColormap = XCreateColormap(t.display, t.root, visual->visual, AllocNone);
    attributes.colormap = t.iconColormap;
    attributes.background_pixel = 0;
    attributes.border_pixel = 0;
    mask |= CWColormap | CWBackPixel | CWBorderPixel;
  } else {
    // Drawn over the tray's own background.
    t.iconVisual = DefaultVisual(t.display, t.screen);
    depth = DefaultDepth(t.display, t.screen);
    attributes.background_pixmap = ParentRelative;
    mask |= CWBackPixmap;
  }
  t.width = t.height = kInitialIconSize;
  t.icon = XCreateWindow(t.display, t.root, 0, 0, kInitialIconSize, kInitialIconSize, 0, depth, InputOutput,
                         t.iconVisual, mask, &attributes);
  XClassHint hint{const_cast<char*>("lumora"), const_cast<char*>(kProductName)};
  XSetClassHint(t.display, t.icon, &hint);
  XStoreName(t.display, t.icon, kProductName);
  XChangeProperty(t.display, t.icon, t.wmName, t.utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(kProductName),
                  static_cast<int>(std::strlen(kProductName)));
  const long pid = static_cast<long>(::getpid());
  XChangeProperty(t.display, t.icon, t.wmPid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // The size the icon wants: a tray such as trayer sizes its icons by these hints, and without
  // them makes the icon one pixel wide.
  XSizeHints* hints = XAllocSizeHints();
  if (hints) {
    hints->flags = PMinSize | PBaseSize;
    hints->min_width = hints->min_height = kInitialIconSize;
    hints->base_width = hints->base_height = kInitialIconSize;
    XSetWMNormalHints(t.display, t.icon, hints);
    XFree(hints);
  }
  const long info[2] = {0, kXembedMapped};  // XEmbed version 0; map me once embedded
  XChangeProperty(t.display, t.icon, t.xembedInfo, t.xembedInfo, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(info), 2);
}

// Docks the icon in the screen's system tray when there is one; otherwise the tray's arrival is
// announced on the root window (MANAGER) and this runs again then.
void dock() {
  XTray& t = tray();
  Window owner = XGetSelectionOwner(t.display, t.selection);
  if (owner == None || owner == t.tray) return;
  destroyIcon();
  // A tray that goes away takes our window with it; we learn it from its end.
  XSelectInput(t.display, owner, StructureNotifyMask);
  createIcon(owner);
  t.tray = owner;
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = owner;
  request.xclient.message_type = t.opcode;
  request.xclient.format = 32;
  request.xclient.data.l[0] = CurrentTime;
  request.xclient.data.l[1] = kSystemTrayRequestDock;
  request.xclient.data.l[2] = static_cast<long>(t.icon);
  XSendEvent(t.display, owner, False, NoEventMask, &request);
  XFlush(t.display);
}

void onIconEvent(XEvent& event) {
  XTray& t = tray();
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) drawIcon();
      break;
    case ConfigureNotify:
      if (event.xconfigure.width != t.width || event.xconfigure.height != t.height) {
        t.width = event.xconfigure.width;
        t.height = event.xconfigure.height;
        drawIcon();
      }
      break;
    case EnterNotify:
      if (!t.tipTimer && t.tip == None && t.menuWindow == None)
        t.tipTimer = g_timeout_add(kTooltipDelayMs, onTipTimer, nullptr);
      break;
    case LeaveNotify:
      hideTip();
      break;
    case ButtonPress:
      hideTip();
      closeMenu();
      break;
    case ButtonRelease:
      // The menu opens once the button is up, so that the toolkit's menu can take the pointer.
      if (event.xbutton.button == Button3) {
        const bool toolkit = t.host && t.host->openMenu &&
                             t.host->openMenu(event.xbutton.x_root, event.xbutton.y_root,
                                              static_cast<unsigned>(event.xbutton.time));
        if (!toolkit) openMenu(event.xbutton.x_root, event.xbutton.y_root, event.xbutton.time);
        break;
      }
      if (event.xbutton.button == Button1 && event.xbutton.x >= 0 && event.xbutton.y >= 0 &&
          event.xbutton.x < t.width && event.xbutton.y < t.height && t.host && t.host->activated) {
        t.host->activated();
      }
      break;
    default:
      break;
  }
}

void handle(XEvent& event) {
  XTray& t = tray();
  if (t.menuWindow != None && event.xany.window == t.menuWindow) return onMenuEvent(event);
  if (t.tip != None && event.xany.window == t.tip) {
    if (event.type == Expose && event.xexpose.count == 0) drawTip();
    return;
  }
  if (t.icon != None && event.xany.window == t.icon) return onIconEvent(event);
  if (event.type == ClientMessage && event.xclient.window == t.root &&
      event.xclient.message_type == t.manager && static_cast<Atom>(event.xclient.data.l[1]) == t.selection) {
    dock();  // a system tray has started
  } else if (event.type == DestroyNotify && t.tray != None && event.xdestroywindow.window == t.tray) {
    // The tray went away; our window, if the server kept it, is of no use any more.
    destroyIcon();
    dock();
  }
}

void processEvents() {
  XTray& t = tray();
  if (!t.display) return;
  // Also what round trips of our own have queued without the connection becoming readable.
  while (t.display && XPending(t.display) > 0) {
    XEvent event;
    XNextEvent(t.display, &event);
    handle(event);
  }
}

gboolean onConnectionReadable(gint, GIOCondition, gpointer) noexcept {
  processEvents();
  return G_SOURCE_CONTINUE;
}

// ---- The module's operations ----

bool show(const XTrayHost* host, const std::vector<TrayMenuEntry>* menu, const RgbaImage* live,
          const RgbaImage* faded, const RgbaImage* paused, const TrayLook* look) {
  XTray& t = tray();
  t.host = host;
  t.menu = *menu;
  t.live = *live;
  t.faded = *faded;
  t.paused = *paused;
  t.look = *look;
  if (t.display) return true;
  t.display = XOpenDisplay(nullptr);
  if (!t.display) return false;
  if (XExtCodes* codes = XAddExtension(t.display)) XESetError(t.display, codes->extension, swallowError);
  int eventBase = 0, errorBase = 0;
  if (!XRenderQueryExtension(t.display, &eventBase, &errorBase)) {
    XCloseDisplay(t.display);
    t.display = nullptr;
    return false;
  }
  t.screen = DefaultScreen(t.display);
  t.root = RootWindow(t.display, t.screen);
  const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(t.screen);
  const char* names[] = {selectionName.c_str(),
                         "MANAGER",
                         "_NET_SYSTEM_TRAY_OPCODE",
                         "_NET_SYSTEM_TRAY_VISUAL",
                         "_XEMBED_INFO",
                         "_NET_WM_NAME",
                         "UTF8_STRING",
                         "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                         "_NET_WM_WINDOW_TYPE_TOOLTIP",
                         "_NET_WM_PID"};
  Atom atoms[std::size(names)];
  XInternAtoms(t.display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
  t.selection = atoms[0];
  t.manager = atoms[1];
  t.opcode = atoms[2];
  t.trayVisual = atoms[3];
  t.xembedInfo = atoms[4];
  t.wmName = atoms[5];
  t.utf8 = atoms[6];
  t.windowType = atoms[7];
  t.typePopupMenu = atoms[8];
  t.typeTooltip = atoms[9];
  t.wmPid = atoms[10];
  // A system tray that starts later announces itself to the root window's structure listeners.
  XSelectInput(t.display, t.root, StructureNotifyMask);
  t.source = g_unix_fd_add(ConnectionNumber(t.display), G_IO_IN, onConnectionReadable, nullptr);
  dock();
  processEvents();
  return true;
}

void update(const TrayLook* look) {
  XTray& t = tray();
  const TrayLook before = t.look;
  t.look = *look;
  if (!t.display) return;
  if (before.live != look->live || before.paused != look->paused) drawIcon();
  if (before.tooltip != look->tooltip && t.tip != None) {
    hideTip();
    showTip();
  }
  if (before.checked != look->checked || before.pauseText != look->pauseText) drawMenu();
  processEvents();
}

void hide() {
  XTray& t = tray();
  if (!t.display) return;
  destroyIcon();
  if (t.source) g_source_remove(t.source);
  t.source = 0;
  if (t.font) XftFontClose(t.display, t.font);
  t.font = nullptr;
  t.fontTried = false;
  XCloseDisplay(t.display);
  t.display = nullptr;
}

const XTrayModuleApi api = {show, update, hide};

}  // namespace
}  // namespace lumora

extern "C" __attribute__((visibility("default"))) const lumora::XTrayModuleApi* lumora_xtray_module_api() {
  return &lumora::api;
}
