#include <system_error>

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/system.h"
#include "util/identity.h"

namespace lumora {
namespace {

std::optional<std::filesystem::path> entryPath() {
  std::optional<std::filesystem::path> config = userConfigRoot();
  if (!config) return std::nullopt;
  return *config / "autostart" / kAppId;
}

// One argument of an Exec line in double quotes: the quote, the backtick, the dollar sign and
// the backslash are escaped inside the quotes; the key's value then escapes each backslash
// again, and a percent sign is doubled so that it is not read as a field code.
std::string quotedExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::optional<std::string> autostartEntryText(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  if (path.empty() || path.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Lumora\n"
         "Comment=Automatic time tracker\n"
         "Exec=" +
         quotedExecArgument(path) +
         " --hidden\n"
         "Icon=app.lumora.desktop\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool isAutostart() {
  std::optional<std::filesystem::path> path = entryPath();
  std::error_code error;
  return path && std::filesystem::is_regular_file(*path, error);
}

void setAutostart(bool on) {
  std::optional<std::filesystem::path> path = entryPath();
  if (!path) return;
  std::error_code error;
  if (!on) {
    std::filesystem::remove(*path, error);
    return;
  }
  std::optional<std::filesystem::path> exe = executablePath();
  if (!exe) return;
  std::optional<std::string> text = autostartEntryText(*exe);
  if (!text) return;
  std::filesystem::create_directories(path->parent_path(), error);
  if (Result<void> written = systemFiles().replace(*path, *text, Durability::kFlushed); !written)
    writeLog("files: " + written.error());
}

}  // namespace lumora
