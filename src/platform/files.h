#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace lumora {

// Whether replaceFile waits until the new content is on the disk.
enum class Durability {
  kFlushed,  // a crash or a power cut leaves either the old or the new content, never a torn file
  kCached,   // left to the system's cache: for files that are stale within seconds anyway
};

// Replaces `target` with `bytes`. The bytes go to a temporary file of their own beside it,
// "<target's name>.<16 hexadecimal digits>.tmp", which is created exclusively: an entry already
// at that name (a file, a link, a directory, a hard link to someone's file) is never opened, so
// nothing planted there is written through. The temporary file is readable and writable by the
// user alone, and is then renamed over `target`; a link at `target` is replaced, not followed.
// On failure the temporary file is removed, `target` keeps its old content, and the error says
// which step failed and why. Any thread may call; the call takes as long as the disk needs.
Result<void> replaceFile(const std::filesystem::path& target, std::string_view bytes,
                         Durability durability = Durability::kFlushed);

// What reading a whole file gave.
struct FileRead {
  enum class Status {
    kRead,        // `bytes` holds the content
    kMissing,     // nothing at the path
    kNotRegular,  // a link, a directory, a pipe, a device: never the program's own file
    kFailed,      // a regular file that cannot be read (permissions, an I/O error)
  };
  Status status = Status::kMissing;
  std::string bytes;
  std::string error;  // why, unless read
};

// Reads a whole regular file. A link at `path` is not followed, and the file is opened without
// waiting for anything (a pipe or a device planted there never holds the call up) and checked to
// be a regular file once open.
FileRead readRegularFile(const std::filesystem::path& path);

// Appends bytes to a file, creating it readable and writable by the user alone. A link at `path`
// is not followed, and anything but a regular file (a pipe, a device) is not written to: the
// append fails instead, at once.
Result<void> appendToFile(const std::filesystem::path& path, std::string_view bytes);

// Creates a directory and its missing parents, readable only by the user where the platform
// has such permissions. An existing directory counts as success; its permissions stay.
Result<void> createPrivateDirectories(const std::filesystem::path& path);

// Takes every permission of other users away from a file or directory that belongs to the user;
// the user's own permissions stay (on Linux the group and other bits are cleared: 0777 becomes
// 0700, 0644 becomes 0600, 0500 stays). A link is not followed. False when there is no such
// entry, it is neither a file nor a directory, it belongs to someone else, or its permissions
// cannot be changed. Where the platform keeps the user's folders private by itself (Windows),
// true whenever the entry exists.
bool restrictToUser(const std::filesystem::path& path);

}  // namespace lumora
