#include "platform/linux/program_module.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system.h"

namespace lumora {
namespace {

#ifdef LUMORA_BUILD_MODULE_DIR
// Whether `folder` is `ancestor` or lies below it, by whole names: /x/build-other is not in /x/build.
bool isWithin(const std::filesystem::path& folder, const std::filesystem::path& ancestor) {
  std::filesystem::path inner = folder.lexically_normal();
  std::filesystem::path outer = ancestor.lexically_normal();
  if (!outer.has_filename()) outer = outer.parent_path();  // a trailing separator
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}
#endif

std::vector<std::filesystem::path> moduleFolders() {
  std::vector<std::filesystem::path> folders;
  std::optional<std::filesystem::path> exe = executablePath();
  if (exe) {
    folders.push_back(exe->parent_path());
    folders.push_back(exe->parent_path() / ".." / "lib" / "lumora");
  }
#ifdef LUMORA_BUILD_MODULE_DIR
  // Only programs that run inside the build folder (the tests, the benchmarks) look there, so a
  // copy of the program elsewhere never borrows the modules of a build.
  std::filesystem::path build(LUMORA_BUILD_MODULE_DIR);
  if (exe && isWithin(exe->parent_path(), build)) folders.push_back(build);
#endif
  return folders;
}

}  // namespace

std::optional<std::filesystem::path> findModuleFile(std::string_view fileName) {
  for (const std::filesystem::path& folder : moduleFolders()) {
    std::filesystem::path candidate = folder / fileName;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

void* loadModuleEntry(std::string_view fileName, const char* entry) {
  std::optional<std::filesystem::path> file = findModuleFile(fileName);
  if (!file) return nullptr;
  // The modules' objects and thread-local values live on until the process ends, so a module
  // must never be unloaded, whatever its handle's count says.
  void* module = dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) return nullptr;
  return dlsym(module, entry);
}

}  // namespace lumora
