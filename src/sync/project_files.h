#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace lumora {

// After Effects project files are read for the names of their footage only up to this size.
inline constexpr std::uintmax_t kLargestProjectFile = 209715200;  // 200 MiB

// The names of the files an After Effects project refers to, from the "fullpath" values in its
// bytes: the last path component, only names with an extension of at most five bytes, never
// another project (".aep"), each once, at most 20, each cut to 100 characters.
std::vector<std::string> scanProjectFileNames(std::string_view bytes);

// The same for the project file at `path`, read through `files` (a link to it is followed);
// empty when the file cannot be read, is not a regular file, is larger than kLargestProjectFile
// or is too short to hold a reference.
std::vector<std::string> projectFileNames(Files& files, const std::filesystem::path& path);

}  // namespace lumora
