#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "platform/files.h"

namespace lumora {
namespace {

// Every failure names the step, the file and the system's reason.
Failure posixFailure(std::string_view step, const std::filesystem::path& path, int error) {
  return failure(std::string(step) + " " + path.string() + ": " + std::strerror(error));
}

// Closes the descriptor when the owner goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; false when the close reported an error (a write that failed late).
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

void syncDirectoryOf(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  FileDescriptor fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// "<name>.<16 hex digits>.tmp" beside the target. The digits come from the kernel's random
// source, so that nobody can plant an entry at the name before it is used.
std::filesystem::path freshTemporaryName(const std::filesystem::path& target) {
  unsigned char random[8] = {};
  std::size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // very old kernels only; the exclusive open below still refuses planted entries
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix = ".";
  for (unsigned char byte : random) {
    suffix += kHex[byte >> 4];
    suffix += kHex[byte & 15];
  }
  suffix += ".tmp";
  std::filesystem::path temporary = target;
  temporary += suffix;
  return temporary;
}

Result<void> replaceFile(const std::filesystem::path& target, std::string_view bytes, Durability durability) {
  // A name taken already is never reused: whatever is there may belong to someone else.
  constexpr int kAttempts = 8;
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
    temporary = freshTemporaryName(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return posixFailure("create", temporary, errno);
  }
  if (fd < 0) return posixFailure("create", temporary, EEXIST);
  FileDescriptor file(fd);
  int error = 0;
  const char* step = "write";
  const std::filesystem::path* subject = &temporary;
  if (!writeAll(file.get(), bytes)) error = errno;
  // Without the flush a power cut after the rename could leave an empty file in place of both
  // the old and the new content.
  if (error == 0 && durability == Durability::kFlushed && ::fsync(file.get()) != 0) {
    error = errno;
    step = "flush";
  }
  if (!file.close() && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
    step = "rename";
    subject = &target;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    return posixFailure(step, *subject, error);
  }
  if (durability == Durability::kFlushed) syncDirectoryOf(target);
  return {};
}

FileRead readRegularFile(const std::filesystem::path& path) {
  FileRead read;
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) {
    const int error = errno;
    read.error = posixFailure("open", path, error).text;
    read.status = error == ENOENT  ? FileRead::Status::kMissing
                  : error == ELOOP ? FileRead::Status::kNotRegular
                  : error == ENXIO ? FileRead::Status::kNotRegular  // a socket
                                   : FileRead::Status::kFailed;
    return read;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    read.status = FileRead::Status::kFailed;
    read.error = posixFailure("inspect", path, errno).text;
    return read;
  }
  if (!S_ISREG(status.st_mode)) {
    read.status = FileRead::Status::kNotRegular;
    read.error = path.string() + " is not a regular file";
    return read;
  }
  if (status.st_size > 0) read.bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      read.status = FileRead::Status::kFailed;
      read.error = posixFailure("read", path, errno).text;
      read.bytes.clear();
      return read;
    }
    read.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  read.status = FileRead::Status::kRead;
  return read;
}

Result<void> appendToFile(const std::filesystem::path& path, std::string_view bytes) {
  // Without waiting: a pipe planted at the name would otherwise hold the call until someone read it.
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (file.get() < 0) return posixFailure("open", path, errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return posixFailure("inspect", path, errno);
  if (!S_ISREG(status.st_mode)) return failure(path.string() + " is not a regular file");
  if (!writeAll(file.get(), bytes)) return posixFailure("write", path, errno);
  if (!file.close()) return posixFailure("write", path, errno);
  return {};
}

Result<void> createPrivateFolders(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return {};
  std::filesystem::path partial;
  for (const auto& piece : path) {
    partial /= piece;
    if (std::filesystem::is_directory(partial, error)) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return posixFailure("create", partial, errno);
  }
  if (!std::filesystem::is_directory(path, error)) return posixFailure("create", path, ENOTDIR);
  return {};
}

Result<void> restrictEntry(const std::filesystem::path& path) {
  // The entry is opened without following a link and without reading it (a planted device or
  // pipe is never opened for real), and its permissions are changed through that descriptor, so
  // an entry swapped in between is never the one changed.
  FileDescriptor entry(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (entry.get() < 0) return posixFailure("open", path, errno);
  struct stat status {};
  if (::fstat(entry.get(), &status) != 0) return posixFailure("inspect", path, errno);
  if (status.st_uid != ::geteuid()) return failure(path.string() + " belongs to another user");
  if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
    return failure(path.string() + " is neither a file nor a folder");
  // Only the others' permissions go: a folder the user made read-only stays read-only.
  const mode_t current = status.st_mode & 07777;
  const mode_t wanted = current & 0700;
  if (current == wanted) return {};
  std::string handle = "/proc/self/fd/" + std::to_string(entry.get());
  if (::chmod(handle.c_str(), wanted) != 0) return posixFailure("restrict", path, errno);
  return {};
}

int64_t nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_nsec);
}

EntryKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

Result<std::vector<FolderEntry>> listFolder(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return posixFailure("list", folder, errno);
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(dir.get());
    if (found == nullptr) {
      if (errno != 0) return posixFailure("list", folder, errno);
      break;
    }
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = std::filesystem::path(name);
    struct stat status {};
    // An entry that went between the listing and the look is gone: it is not listed.
    if (::fstatat(::dirfd(dir.get()), found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.kind = kindOf(status.st_mode);
    entry.modifiedMs = nanoseconds(status.st_mtim) / 1000000;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<void> removeEntry(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  // unlink refuses folders with EISDIR on Linux (EPERM elsewhere); an empty one goes with rmdir.
  if (errno == EISDIR || errno == EPERM) {
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
  }
  return posixFailure("remove", path, errno);
}

// The system's files, through POSIX calls that never follow a link to a file of the program's.
class PosixFiles final : public Files {
 public:
  Result<void> replace(const std::filesystem::path& target, std::string_view bytes,
                       Durability durability) override {
    return replaceFile(target, bytes, durability);
  }
  FileRead readRegular(const std::filesystem::path& path) override { return readRegularFile(path); }
  Result<void> append(const std::filesystem::path& path, std::string_view bytes) override {
    return appendToFile(path, bytes);
  }
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return posixFailure("rename", from, errno);
    return {};
  }
  Result<void> remove(const std::filesystem::path& path) override { return removeEntry(path); }
  Result<std::vector<FolderEntry>> list(const std::filesystem::path& folder) override {
    return listFolder(folder);
  }
  Result<void> createFolders(const std::filesystem::path& path) override {
    return createPrivateFolders(path);
  }
  Result<void> restrictToUser(const std::filesystem::path& path) override { return restrictEntry(path); }
  EntryKind kind(const std::filesystem::path& path) override {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return EntryKind::kMissing;
    return kindOf(status.st_mode);
  }
  std::optional<FileStamp> stamp(const std::filesystem::path& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{
        .volume = static_cast<uint64_t>(info.st_dev),
        .file = static_cast<uint64_t>(info.st_ino),
        .size = static_cast<uint64_t>(info.st_size),
        .modifiedNs = nanoseconds(info.st_mtim),
        .changedNs = nanoseconds(info.st_ctim),
    };
  }
  Result<std::filesystem::path> resolveLinks(const std::filesystem::path& path) override {
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return posixFailure("resolve", path, errno);
    return std::filesystem::path(resolved.get());
  }
};

}  // namespace

Files& systemFiles() {
  static PosixFiles files;
  return files;
}

}  // namespace lumora
