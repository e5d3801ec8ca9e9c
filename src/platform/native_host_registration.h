#pragma once

#include <filesystem>
#include <string_view>

namespace lumora {

// Makes this platform's browsers find the native messaging host `hostName`, whose manifest is
// the file `manifestFile` holding `manifestText`. Every failure is silent: a browser that
// cannot be told simply does not reach the host.
void registerNativeHost(std::string_view hostName, const std::filesystem::path& manifestFile,
                        std::string_view manifestText);

}  // namespace lumora
