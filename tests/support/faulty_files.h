#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "util/thread_annotations.h"

namespace lumora::testing {

// The calls of Files, to name the one a fault is for.
enum class FileCall {
  kReplace,
  kReadRegular,
  kAppend,
  kRename,
  kRemove,
  kList,
  kCreateFolders,
  kRestrictToUser,
  kKind,
  kStamp,
  kResolveLinks,
};
inline constexpr std::size_t kFileCalls = static_cast<std::size_t>(FileCall::kResolveLinks) + 1;

// Another Files (the real disk by default) with failures injected where a test asks: a full disk
// from the Nth write on, a rename or a removal that is refused, a folder that cannot be listed.
// A call that fails does not reach the files beneath; every other call is passed on as it is.
// A failing kind() reads as kMissing and a failing stamp() as none, as the system's do. Any
// thread may call.
class FaultyFiles final : public Files {
 public:
  explicit FaultyFiles(Files& beneath = systemFiles()) : beneath_(beneath) {}

  // From the `nth` call of `call` on (1: the next one), each call whose path holds `pathPart`
  // (every path when it is empty) fails with `error`, until heal().
  void failFrom(FileCall call, int nth, std::string error, std::string pathPart = "");
  // Only the `nth` such call fails; those after it are passed on again.
  void failOnce(FileCall call, int nth, std::string error, std::string pathPart = "");
  // Every call is passed on again.
  void heal();
  // The calls of `call` made so far, failed ones included.
  int calls(FileCall call) const;

  Result<void> replace(const std::filesystem::path& target, std::string_view bytes,
                       Durability durability) override;
  FileRead readRegular(const std::filesystem::path& path) override;
  Result<void> append(const std::filesystem::path& path, std::string_view bytes) override;
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> remove(const std::filesystem::path& path) override;
  Result<std::vector<FolderEntry>> list(const std::filesystem::path& folder) override;
  Result<void> createFolders(const std::filesystem::path& path) override;
  Result<void> restrictToUser(const std::filesystem::path& path) override;
  EntryKind kind(const std::filesystem::path& path) override;
  std::optional<FileStamp> stamp(const std::filesystem::path& path) override;
  Result<std::filesystem::path> resolveLinks(const std::filesystem::path& path) override;

 private:
  struct Fault {
    FileCall call;
    int nth;
    bool once;
    std::string error;
    std::string pathPart;
    int seen = 0;
  };
  // The error of the fault this call meets, or nothing when it is passed on; counts the call.
  std::optional<std::string> meet(FileCall call, const std::filesystem::path& path);

  Files& beneath_;
  mutable Mutex mutex_;
  std::vector<Fault> faults_ GUARDED_BY(mutex_);
  std::array<int, kFileCalls> calls_ GUARDED_BY(mutex_){};
};

}  // namespace lumora::testing
