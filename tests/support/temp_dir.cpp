#include "support/temp_dir.h"

#include <cstdio>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/local_time.h"
#include "util/local_time.h"

namespace lumora::testing {

TempDir::TempDir() {
  // create_directory reports whether it made the folder, so a name that is taken is never shared.
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "lumora-test-%08x", static_cast<unsigned>(random()));
    std::error_code error;
    if (std::filesystem::create_directory(base / name, error)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("no temporary directory could be made");
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

int64_t localMs(int year, int month, int day, int hour, int minute, int second) {
  LocalResolution r = resolveLocal(CivilDate{year, month, day}, hour, minute, second);
  if (r.kind != LocalResolution::Kind::kSingle) throw std::runtime_error("local time not unique");
  return r.earliestMs;
}

}  // namespace lumora::testing
