#include <sys/stat.h>

#include "platform/file_stamp.h"

namespace lumora {

std::optional<FileStamp> fileStamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto nanoseconds = [](const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_nsec);
  };
  return FileStamp{
      .volume = static_cast<uint64_t>(info.st_dev),
      .file = static_cast<uint64_t>(info.st_ino),
      .size = static_cast<uint64_t>(info.st_size),
      .modifiedNs = nanoseconds(info.st_mtim),
      .changedNs = nanoseconds(info.st_ctim),
  };
}

}  // namespace lumora
