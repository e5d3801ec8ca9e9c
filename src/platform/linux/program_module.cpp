#include "platform/linux/program_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system.h"
#include "util/path.h"

namespace lumora {
namespace {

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
  if (exe && pathToUtf8(exe->parent_path()).starts_with(pathToUtf8(build))) folders.push_back(build);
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
