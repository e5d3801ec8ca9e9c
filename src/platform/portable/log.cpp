#include "platform/log.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/local_time.h"
#include "util/text.h"

namespace lumora {
namespace {

constexpr std::uintmax_t kMaxLogBytes = 262144;

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path& logPath() {
  static std::filesystem::path path;
  return path;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void shortenIfLarge(const std::filesystem::path& path) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size <= kMaxLogBytes) return;
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (!isValidUtf8(text)) return;
  std::size_t middle = text.size() / 2;
  std::size_t cut = text.find('\n', middle);
  if (cut != std::string::npos) {
    cut += 1;
  } else {
    cut = middle;
    while (cut < text.size() && isContinuationByte(text[cut])) ++cut;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data() + cut, static_cast<std::streamsize>(text.size() - cut));
}

}  // namespace

void setLogPath(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(logMutex());
  logPath() = path;
}

void writeLog(std::string_view message) {
  try {
    std::lock_guard<std::mutex> lock(logMutex());
    const std::filesystem::path& path = logPath();
    if (path.empty()) return;
    shortenIfLarge(path);
    std::string line = formatLocalTimestamp(systemNowMs());
    line += ' ';
    line += message;
    line += '\n';
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (...) {
    // The log must never take the program down.
  }
}

}  // namespace lumora
