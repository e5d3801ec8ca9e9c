#pragma once

// The window lives in a module of its own, loaded by the window process (the program started
// again to show the window, which ends when it is closed), so that the program idling in the tray
// never maps GTK or WebKit.
// Program and module are built together by the same compiler, so C++ types may cross.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/page_bridge.h"
#include "platform/save_dialog.h"
#include "platform/shell.h"
#include "util/result.h"

namespace lumora {

// A built-in file as the page's origin serves it.
struct PageFile {
  std::string bytes;
  std::string type;  // its Content-Type
};

// What the module reaches in the window process, which passes the page's calls on to the
// program. Every call happens on the main thread.
struct GtkModuleHost {
  // The page's command bridge: the text of the page's message {"id", "name", "args"} in; `answer`
  // gets the text of the reply {"id", "result"} or {"id", "error"} once the program has answered,
  // which may be long after this returns.
  std::function<void(const std::string& message, std::function<void(const std::string& reply)> answer)>
      invoke;
  // What the page's origin serves at `uri`: a built-in file and its Content-Type, or nothing.
  std::function<std::optional<PageFile>(const std::string& uri)> pageFile;
  // Whether the page may go to `uri`, or it opens in the browser, or nothing happens.
  std::function<Navigation(const std::string& uri)> navigation;
  // The address the window opens.
  std::string pageAddress;
  // Ctrl+Q in the window: what the tray's Quit does.
  std::function<void()> quitRequested;
  // The window has been hidden and its web view let go; the process may end now.
  std::function<void()> windowReleased;
  // The user zoomed the page to `level`: the program keeps it for the windows shown later, each
  // in a process of its own.
  std::function<void(double level)> zoomChanged;
  // Bytes of a file built into the program ("index.html", "icon.png"...); empty when missing.
  std::function<std::string(const std::string& name)> resource;
  // The window may be driven by a WebDriver client through the inspector server that
  // WEBKIT_INSPECTOR_SERVER names. Only ever true when that server is on a loopback address.
  bool automation = false;
  // What an automation client is told about the program ("Lumora", "0.1.0").
  std::string applicationName;
  std::string applicationVersion;
};

struct GtkModuleApi {
  // Opens the display; false when there is none. Call once before anything else.
  bool (*start)(const GtkModuleHost* host);
  void (*showWindow)(const RgbaImage* icon);
  // The page's zoom from now on, in this window and the next one this process shows.
  void (*setZoom)(double level);
  // Hides the window, as closing it does: the page is given the chance to finish what it holds
  // back, then the web view and its processes are let go. Nothing when no window is shown.
  void (*hideWindow)();
  // The system's save dialog over the window; nothing when cancelled or there is no window.
  std::optional<std::string> (*chooseSavePath)(const SaveDialogRequest* request);
};

}  // namespace lumora

// The module's one exported symbol.
extern "C" const lumora::GtkModuleApi* lumora_gtk_module_api();
