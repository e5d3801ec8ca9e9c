#include <string>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/native_host_registration.h"
#include "platform/system.h"

namespace lumora {
namespace {

// Where the Chromium-family browsers look for the user's native messaging host manifests,
// relative to the user's configuration folder.
constexpr std::string_view kBrowserFolders[] = {
    "google-chrome",                // Google Chrome
    "microsoft-edge",               // Microsoft Edge
    "chromium",                     // Chromium
    "BraveSoftware/Brave-Browser",  // Brave
    "yandex-browser",               // Yandex Browser
};

}  // namespace

void registerNativeHost(std::string_view hostName, const std::filesystem::path& /*manifestFile*/,
                        std::string_view manifestText) {
  // On this platform the browsers read a manifest of their own rather than a pointer to ours,
  // so each gets a copy of the content.
  std::optional<std::filesystem::path> config = userConfigRoot();
  if (!config) return;
  std::string fileName = std::string(hostName) + ".json";
  for (std::string_view folder : kBrowserFolders) {
    std::filesystem::path dir = *config / folder / "NativeMessagingHosts";
    Result<void> written = createPrivateDirectories(dir);
    if (written) written = replaceFile(dir / fileName, manifestText);
    if (!written) writeLog("files: " + written.error());
  }
}

}  // namespace lumora
