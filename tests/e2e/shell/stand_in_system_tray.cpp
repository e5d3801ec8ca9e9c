// A stand-in for an X system tray (as stalonetray or a panel's tray plays it): owns
// _NET_SYSTEM_TRAY_S0, announces itself with MANAGER, embeds every icon that asks to dock into a
// window of its own, 24 pixels square, and reports on its standard output:
//   "ready <tray window>" once it owns the selection,
//   "docked <icon window> <x> <y>" (the icon's place on the screen) for each icon it embeds,
//   "gone <icon window>" when an icon leaves.
// It ends when its standard input ends. With "--argb" it asks icons for a 32-bit visual.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace {

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  bool argb = argc > 1 && std::strcmp(argv[1], "--argb") == 0;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "stand_in_system_tray: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignoreErrors);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  const Atom manager = XInternAtom(display, "MANAGER", False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);

  Window tray = XCreateSimpleWindow(display, root, 0, 0, 200, 40, 0, 0, 0x404040);
  XSelectInput(display, tray, SubstructureNotifyMask);
  XStoreName(display, tray, "stand-in system tray");
  XMapWindow(display, tray);
  if (argb) {
    XVisualInfo info;
    if (XMatchVisualInfo(display, screen, 32, TrueColor, &info)) {
      unsigned long id = info.visualid;
      XChangeProperty(display, tray, XInternAtom(display, "_NET_SYSTEM_TRAY_VISUAL", False), XA_VISUALID, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
    }
  }
  XSetSelectionOwner(display, selection, tray, CurrentTime);
  if (XGetSelectionOwner(display, selection) != tray) {
    std::fprintf(stderr, "stand_in_system_tray: another tray owns the selection\n");
    return 1;
  }
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = manager;
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(tray);
  XSendEvent(display, root, False, StructureNotifyMask, &announce);
  XSync(display, False);
  std::printf("ready %lu\n", tray);
  std::fflush(stdout);

  std::set<Window> icons;
  int next = 0;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == opcode &&
          event.xclient.data.l[1] == 0) {
        Window icon = static_cast<Window>(event.xclient.data.l[2]);
        const int x = 8 + 28 * next++;
        XAddToSaveSet(display, icon);
        XReparentWindow(display, icon, tray, x, 8);
        XResizeWindow(display, icon, 24, 24);
        XMapWindow(display, icon);
        XEvent notify{};
        notify.xclient.type = ClientMessage;
        notify.xclient.window = icon;
        notify.xclient.message_type = xembed;
        notify.xclient.format = 32;
        notify.xclient.data.l[0] = CurrentTime;
        notify.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
        notify.xclient.data.l[3] = static_cast<long>(tray);
        XSendEvent(display, icon, False, NoEventMask, &notify);
        XSync(display, False);
        int rootX = 0, rootY = 0;
        Window child = None;
        XTranslateCoordinates(display, icon, root, 0, 0, &rootX, &rootY, &child);
        icons.insert(icon);
        std::printf("docked %lu %d %d\n", icon, rootX, rootY);
        std::fflush(stdout);
      } else if ((event.type == DestroyNotify && icons.erase(event.xdestroywindow.window)) ||
                 (event.type == ReparentNotify && event.xreparent.parent != tray &&
                  icons.erase(event.xreparent.window))) {
        std::printf("gone %lu\n",
                    event.type == DestroyNotify ? event.xdestroywindow.window : event.xreparent.window);
        std::fflush(stdout);
      }
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char buffer[64];
      if (read(0, buffer, sizeof buffer) <= 0) break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
