#include "platform/log.h"

#include <string>

#include "platform/files.h"
#include "platform/local_time.h"
#include "util/text.h"
#include "util/thread_annotations.h"

namespace lumora {
namespace {

constexpr std::uintmax_t kMaxLogBytes = 262144;

// One log file for the whole process; every thread writes to it.
struct Log {
  Mutex mutex;
  std::filesystem::path path GUARDED_BY(mutex);  // empty: nothing is written
};

Log& processLog() {
  static Log log;
  return log;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void shortenIfLarge(Files& files, const std::filesystem::path& path) {
  std::optional<FileStamp> stamp = files.stamp(path);
  if (!stamp || stamp->size <= kMaxLogBytes) return;
  FileRead read = files.readRegular(path);
  if (read.status != FileRead::Status::kRead) return;
  const std::string& text = read.bytes;
  if (!isValidUtf8(text)) return;
  std::size_t middle = text.size() / 2;
  std::size_t cut = text.find('\n', middle);
  if (cut != std::string::npos) {
    cut += 1;
  } else {
    cut = middle;
    while (cut < text.size() && isContinuationByte(text[cut])) ++cut;
  }
  // Replaced rather than rewritten in place, so that the shortened log is a fresh file of the
  // user's alone. A log is not worth a flush to the disk. A log that cannot be shortened now is
  // shortened at a later line; there is no other place to tell of it.
  (void)files.replace(path, std::string_view(text).substr(cut), Durability::kCached);
}

}  // namespace

void setLogPath(const std::filesystem::path& path) {
  Log& log = processLog();
  MutexLock lock(log.mutex);
  log.path = path;
}

void writeLog(std::string_view message) {
  try {
    Log& log = processLog();
    MutexLock lock(log.mutex);
    if (log.path.empty()) return;
    Files& files = systemFiles();
    shortenIfLarge(files, log.path);
    std::string line = formatLocalTimestamp(systemNowMs());
    line += ' ';
    line += message;
    line += '\n';
    // The log holds window titles and pages: it is created readable by the user alone. A line
    // that cannot be written is lost: the log is where failures would be told.
    (void)files.append(log.path, line);
  } catch (...) {
    // The log must never take the program down.
  }
}

}  // namespace lumora
