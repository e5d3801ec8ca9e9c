#include "support/faulty_files.h"

#include <utility>

#include "util/path.h"

namespace lumora::testing {

void FaultyFiles::failFrom(FileCall call, int nth, std::string error, std::string pathPart) {
  MutexLock lock(mutex_);
  faults_.push_back(Fault{call, nth, false, std::move(error), std::move(pathPart)});
}

void FaultyFiles::failOnce(FileCall call, int nth, std::string error, std::string pathPart) {
  MutexLock lock(mutex_);
  faults_.push_back(Fault{call, nth, true, std::move(error), std::move(pathPart)});
}

void FaultyFiles::heal() {
  MutexLock lock(mutex_);
  faults_.clear();
}

int FaultyFiles::calls(FileCall call) const {
  MutexLock lock(mutex_);
  return calls_[static_cast<std::size_t>(call)];
}

std::optional<std::string> FaultyFiles::meet(FileCall call, const std::filesystem::path& path) {
  MutexLock lock(mutex_);
  ++calls_[static_cast<std::size_t>(call)];
  const std::string text = pathToUtf8(path);
  std::optional<std::string> error;
  for (Fault& fault : faults_) {
    if (fault.call != call || text.find(fault.pathPart) == std::string::npos) continue;
    ++fault.seen;
    const bool due = fault.once ? fault.seen == fault.nth : fault.seen >= fault.nth;
    if (due && !error) error = fault.error + " (" + text + ")";
  }
  return error;
}

Result<void> FaultyFiles::replace(const std::filesystem::path& target, std::string_view bytes,
                                  Durability durability) {
  if (auto error = meet(FileCall::kReplace, target)) return failure(*error);
  return beneath_.replace(target, bytes, durability);
}

FileRead FaultyFiles::readRegular(const std::filesystem::path& path) {
  if (auto error = meet(FileCall::kReadRegular, path)) return FileRead{FileRead::Status::kFailed, "", *error};
  return beneath_.readRegular(path);
}

Result<void> FaultyFiles::append(const std::filesystem::path& path, std::string_view bytes) {
  if (auto error = meet(FileCall::kAppend, path)) return failure(*error);
  return beneath_.append(path, bytes);
}

Result<void> FaultyFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto error = meet(FileCall::kRename, from)) return failure(*error);
  return beneath_.rename(from, to);
}

Result<void> FaultyFiles::remove(const std::filesystem::path& path) {
  if (auto error = meet(FileCall::kRemove, path)) return failure(*error);
  return beneath_.remove(path);
}

Result<std::vector<FolderEntry>> FaultyFiles::list(const std::filesystem::path& folder) {
  if (auto error = meet(FileCall::kList, folder)) return failure(*error);
  return beneath_.list(folder);
}

Result<void> FaultyFiles::createFolders(const std::filesystem::path& path) {
  if (auto error = meet(FileCall::kCreateFolders, path)) return failure(*error);
  return beneath_.createFolders(path);
}

Result<void> FaultyFiles::restrictToUser(const std::filesystem::path& path) {
  if (auto error = meet(FileCall::kRestrictToUser, path)) return failure(*error);
  return beneath_.restrictToUser(path);
}

EntryKind FaultyFiles::kind(const std::filesystem::path& path) {
  if (meet(FileCall::kKind, path)) return EntryKind::kMissing;
  return beneath_.kind(path);
}

std::optional<FileStamp> FaultyFiles::stamp(const std::filesystem::path& path) {
  if (meet(FileCall::kStamp, path)) return std::nullopt;
  return beneath_.stamp(path);
}

Result<std::filesystem::path> FaultyFiles::resolveLinks(const std::filesystem::path& path) {
  if (auto error = meet(FileCall::kResolveLinks, path)) return failure(*error);
  return beneath_.resolveLinks(path);
}

}  // namespace lumora::testing
