#include "browser/host_registration.h"

#include "naming/browsers.h"
#include "platform/files.h"
#include "platform/native_host_registration.h"
#include "store/data_files.h"
#include "util/identity.h"
#include "util/json.h"
#include "util/path.h"

namespace lumora {

std::string hostManifestText(const std::filesystem::path& exe) {
  Json manifest = Json::object();
  manifest["allowed_origins"] = Json::array({std::string(kExtensionOrigin)});
  manifest["description"] = kProductName;
  manifest["name"] = std::string(kNativeHostName);
  manifest["path"] = pathToUtf8(exe);
  manifest["type"] = "stdio";
  return dumpCompact(manifest);
}

void registerHost(Files& files, const std::filesystem::path& dataDir, const std::filesystem::path& exe) {
  std::string text = hostManifestText(exe);
  (void)files.createFolders(dataDir);  // a failure shows in the write, which logs it
  std::filesystem::path manifestFile = dataDir / pathFromUtf8(kNativeHostFile);
  if (!writeAtomically(files, manifestFile, text)) return;
  registerNativeHost(kNativeHostName, manifestFile, text, nativeHostPlaces());
}

}  // namespace lumora
