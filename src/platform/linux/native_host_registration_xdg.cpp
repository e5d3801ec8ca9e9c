#include <string>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/native_host_registration.h"
#include "platform/system.h"
#include "util/path.h"

namespace lumora {

void registerNativeHost(std::string_view hostName, const std::filesystem::path& /*manifestFile*/,
                        std::string_view manifestText, std::span<const NativeHostPlace> places) {
  // On this platform the browsers read a manifest of their own rather than a pointer to ours,
  // so each gets a copy of the content.
  std::optional<std::filesystem::path> config = userConfigRoot();
  if (!config) return;
  std::string fileName = std::string(hostName) + ".json";
  for (const NativeHostPlace& place : places) {
    std::filesystem::path dir = *config / pathFromUtf8(place.configFolder) / "NativeMessagingHosts";
    Files& files = systemFiles();
    Result<void> written = files.createFolders(dir);
    if (written) written = files.replace(dir / fileName, manifestText, Durability::kFlushed);
    if (!written) writeLog("files: " + written.error());
  }
}

}  // namespace lumora
