#include "platform/linux/desktop_session.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

using enum WindowSourceKind;
using enum IdleSourceKind;

TEST(DesktopSession, ThePlanFollowsWhatTheSessionSaysOfItself) {
  struct Case {
    const char* what;
    SessionFacts facts;
    bool wayland;
    std::vector<WindowSourceKind> windows;
    std::vector<IdleSourceKind> idle;
  };
  const Case cases[] = {
      {"plain X session", {"", "x11", "XFCE", ""}, false, {}, {}},
      {"nothing said, no Wayland display", {"", "", "", ""}, false, {}, {}},
      {"an X session with a nested compositor's socket",
       {"wayland-1", "x11", "sway", "/run/sway.sock"},
       false,
       {},
       {}},
      {"sway", {"wayland-1", "wayland", "sway", "/run/sway.sock"}, true, {kSway, kWlrToplevel}, {kWayland}},
      {"sway started from a tty",
       {"wayland-1", "tty", "", "/run/sway.sock"},
       true,
       {kSway, kWlrToplevel},
       {kWayland}},
      {"another wlroots compositor",
       {"wayland-0", "wayland", "Hyprland", ""},
       true,
       {kWlrToplevel},
       {kWayland}},
      {"KDE Plasma", {"wayland-0", "wayland", "KDE", ""}, true, {kKWin, kWlrToplevel}, {kWayland}},
      {"GNOME in a list, any case",
       {"wayland-0", "wayland", "ubuntu:gnome", ""},
       true,
       {kGnomeShell, kWlrToplevel},
       {kMutter, kWayland}},
      {"a desktop whose name only contains GNOME",
       {"wayland-0", "wayland", "GNOME-Flashback", ""},
       true,
       {kWlrToplevel},
       {kWayland}},
      {"Wayland said, no display named", {"", "wayland", "weston", ""}, true, {kWlrToplevel}, {kWayland}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DesktopPlan plan = planDesktop(c.facts);
    EXPECT_EQ(plan.wayland, c.wayland);
    EXPECT_EQ(plan.windows, c.windows);
    EXPECT_EQ(plan.idle, c.idle);
  }
}

}  // namespace
}  // namespace lumora
