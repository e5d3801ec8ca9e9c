#pragma once

#include <filesystem>
#include <string_view>

namespace lumora {

// Writes bytes to `temporary`, flushes them to the disk and renames the file over `target`, so
// that a crash or a power cut leaves either the old or the new content, never a torn file.
// Returns false when any step failed; a failed rename leaves the temporary file behind.
bool replaceFile(const std::filesystem::path& target, const std::filesystem::path& temporary,
                 std::string_view bytes);

// Creates a directory and its missing parents, readable only by the user where the platform
// has such permissions. Returns false on failure.
bool createPrivateDirectories(const std::filesystem::path& path);

}  // namespace lumora
