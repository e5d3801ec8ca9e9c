// A folder cannot be made read-only for its owner on Windows short of rewriting its access list,
// which Wine does not enforce; the tests that need one skip.

#include "support/read_only_folder.h"

namespace lumora::testing {

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

ReadOnlyFolder::~ReadOnlyFolder() = default;

}  // namespace lumora::testing
