#pragma once

#include <cstdint>

namespace lumora {

// What tells one version of a file on disk from another. Besides the size and the modification
// time, which a copy or a restore can set back to what they were (cp -p, rsync -t), it holds the
// file's identity on its volume and the time of its last change of any kind, which no program
// can set: a file replaced or rewritten by anyone has a stamp of its own. Files::stamp takes it.
struct FileStamp {
  uint64_t volume = 0;
  uint64_t file = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

}  // namespace lumora
