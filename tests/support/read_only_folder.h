#pragma once

#include <filesystem>

namespace lumora::testing {

// Makes a folder read-only for the life of the scope, as a read-only disk or a folder the user
// may not write to would be: a read-only bind mount of the folder onto itself when the test
// runs as root (who writes to any folder whatever its permissions), otherwise its permissions.
// What the folder holds stays readable.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // False when the folder could not be made read-only (a test then skips), as always on Windows.
  bool active() const { return active_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  bool active_ = false;
};

}  // namespace lumora::testing
