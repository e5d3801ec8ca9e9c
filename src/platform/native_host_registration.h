#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace lumora {

// Where one browser reads the user's native messaging hosts, in the forms of both platforms;
// each platform reads its own.
struct NativeHostPlace {
  // Linux: a folder below the user's configuration folder ("google-chrome"), whose
  // "NativeMessagingHosts" folder holds a manifest per host.
  std::string_view configFolder{};
  // Windows: a key below HKEY_CURRENT_USER whose subkey per host names the host's manifest.
  std::string_view registryKey{};
};

// Makes the browsers that read `places` find the native messaging host `hostName`, whose
// manifest is the file `manifestFile` holding `manifestText`. Every failure is silent: a browser
// that cannot be told simply does not reach the host.
void registerNativeHost(std::string_view hostName, const std::filesystem::path& manifestFile,
                        std::string_view manifestText, std::span<const NativeHostPlace> places);

}  // namespace lumora
