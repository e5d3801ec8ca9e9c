// The program of a Wayland app id, from the desktop entry of that id: a window's app id is by
// convention its application's desktop entry id.

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/linux/desktop_session.h"
#include "util/text.h"

namespace lumora {
namespace {

// Programs that entries start other programs with; their names say nothing of the application.
constexpr std::string_view kLaunchers[] = {"env", "sh", "bash", "flatpak", "snap", "gjs"};

std::optional<std::string> entryProgram(const std::string& desktopId) {
  GDesktopAppInfo* info = g_desktop_app_info_new(desktopId.c_str());
  if (!info) return std::nullopt;
  std::optional<std::string> program;
  if (const char* executable = g_app_info_get_executable(G_APP_INFO(info))) {
    std::string_view name(executable);
    if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    bool launcher = false;
    for (std::string_view known : kLaunchers) launcher = launcher || name == known;
    if (!name.empty() && !launcher) program = std::string(name);
  }
  g_object_unref(info);
  return program;
}

}  // namespace

std::string programForAppId(const std::string& appId) {
  if (appId.empty() || appId.find('/') != std::string::npos) return appId;
  if (std::optional<std::string> program = entryProgram(appId + ".desktop")) return *program;
  std::string lower = asciiLower(appId);
  if (lower != appId) {
    if (std::optional<std::string> program = entryProgram(lower + ".desktop")) return *program;
  }
  return appId;
}

}  // namespace lumora
