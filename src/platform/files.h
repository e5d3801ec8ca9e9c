#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stamp.h"
#include "util/result.h"

namespace lumora {

// Whether a replacement waits until the new content is on the disk.
enum class Durability {
  kFlushed,  // a crash or a power cut leaves either the old or the new content, never a torn file
  kCached,   // left to the system's cache: for files that are stale within seconds anyway
};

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

// What stands at a path, the link itself rather than what it names.
enum class EntryKind { kMissing, kFile, kDirectory, kLink, kOther };

// One entry of a folder.
struct FolderEntry {
  std::filesystem::path name;  // the entry's name alone, without the folder
  EntryKind kind = EntryKind::kOther;
  int64_t modifiedMs = 0;  // the entry's last change of content, milliseconds since the epoch
};

// Every operation the program does on files and folders, behind one object, so that the program
// does them the same way on every platform (no link followed where a file of its own is
// expected; on Windows, waiting briefly for readers that hold a file) and tests can stand in for
// the disk and make any call fail. Paths are absolute or relative to the current folder. Any
// thread may call; each call takes as long as the disk needs, and none waits for another process
// beyond the brief retries on Windows.
class Files {
 public:
  virtual ~Files() = default;

  // Replaces `target` with `bytes`. The bytes go to a temporary file of their own beside it,
  // "<target's name>.<16 hexadecimal digits>.tmp", which is created exclusively: an entry already
  // at that name (a file, a link, a directory, a hard link to someone's file) is never opened, so
  // nothing planted there is written through. The temporary file is readable and writable by the
  // user alone, and is then renamed over `target`; a link at `target` is replaced, not followed.
  // On failure the temporary file is removed, `target` keeps its old content, and the error says
  // which step failed and why.
  [[nodiscard]] virtual Result<void> replace(const std::filesystem::path& target, std::string_view bytes,
                                             Durability durability) = 0;

  // Reads a whole regular file. A link at `path` is not followed, and the file is opened without
  // waiting for anything (a pipe or a device planted there never holds the call up) and checked
  // to be a regular file once open.
  virtual FileRead readRegular(const std::filesystem::path& path) = 0;

  // Appends bytes to a file, creating it readable and writable by the user alone. A link at
  // `path` is not followed, and anything but a regular file (a pipe, a device) is not written
  // to: the append fails instead, at once.
  [[nodiscard]] virtual Result<void> append(const std::filesystem::path& path, std::string_view bytes) = 0;

  // Renames a file, a link or a folder, replacing a file at `to`. A link is moved, not followed.
  [[nodiscard]] virtual Result<void> rename(const std::filesystem::path& from,
                                            const std::filesystem::path& to) = 0;

  // Removes a file, a link (not what it names) or an empty folder. Nothing there counts as
  // success; a folder that holds something stays, and that is an error.
  [[nodiscard]] virtual Result<void> remove(const std::filesystem::path& path) = 0;

  // The entries of a folder (not below it), in no particular order, without "." and "..".
  [[nodiscard]] virtual Result<std::vector<FolderEntry>> list(const std::filesystem::path& folder) = 0;

  // Creates a folder and its missing parents, readable only by the user where the platform has
  // such permissions. An existing folder counts as success; its permissions stay.
  [[nodiscard]] virtual Result<void> createFolders(const std::filesystem::path& path) = 0;

  // Takes every permission of other users away from a file or folder that belongs to the user;
  // the user's own permissions stay (on Linux the group and other bits are cleared: 0777 becomes
  // 0700, 0644 becomes 0600, 0500 stays). A link is not followed. Fails when there is no such
  // entry, it is neither a file nor a folder, it belongs to someone else, or its permissions
  // cannot be changed. Where the platform keeps the user's folders private by itself (Windows),
  // it succeeds whenever the entry exists.
  [[nodiscard]] virtual Result<void> restrictToUser(const std::filesystem::path& path) = 0;

  // What is at `path`; kMissing also when the system cannot tell (a folder on the way that
  // cannot be searched).
  virtual EntryKind kind(const std::filesystem::path& path) = 0;

  // The stamp of a regular file (a link is not followed); nothing for anything else or on error.
  virtual std::optional<FileStamp> stamp(const std::filesystem::path& path) = 0;

  // The path a link names, made absolute and with every link on the way resolved.
  [[nodiscard]] virtual Result<std::filesystem::path> resolveLinks(const std::filesystem::path& path) = 0;
};

// The files of the computer the program runs on, through this platform's system calls. It lives
// as long as the process.
Files& systemFiles();

}  // namespace lumora
