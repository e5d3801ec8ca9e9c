// Tells Lumora which window is in front: KWin loads this script for the running program, which
// replaces the bus name below with its own connection's before it hands the file over. Every
// value goes as a string, so that its D-Bus type does not depend on how a number converts.
const service = "@LUMORA_BUS_NAME@";
const path = "/app/lumora/desktop/KWinWindow";
const iface = "app.lumora.desktop.KWinWindow";

// KWin 6 renamed clients to windows; the script runs on both.
const activatedSignal = workspace.windowActivated || workspace.clientActivated;
const removedSignal = workspace.windowRemoved || workspace.clientRemoved;
let shown = null;

function activeWindow() {
  return workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
}

function tell(window) {
  callDBus(service, path, iface, "Activated", String(window.internalId), String(window.pid),
           String(window.resourceClass || ""), String(window.caption || ""),
           String(window.desktopFileName || ""), window.windowId ? "x11" : "wayland");
}

function onCaptionChanged() {
  if (shown) tell(shown);
}

function show(window) {
  // Between two windows KWin activates nothing for a moment; the next window follows at once,
  // so that moment is not reported.
  if (!window) return;
  if (shown !== window) {
    if (shown) shown.captionChanged.disconnect(onCaptionChanged);
    shown = window;
    window.captionChanged.connect(onCaptionChanged);
  }
  tell(window);
}

activatedSignal.connect(show);
removedSignal.connect(function(window) {
  if (window !== shown) return;
  shown = null;
  // A window that closes with nothing taking its place leaves no window in front.
  if (!activeWindow()) callDBus(service, path, iface, "Cleared");
});
show(activeWindow());
