#include "store/day_files.h"

#include <list>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/local_time.h"
#include "store/data_files.h"
#include "util/json.h"
#include "util/local_time.h"

namespace lumora {
namespace {

// What a day file holds: its segments, or the fact that it exists and cannot be read.
struct DayFile {
  std::shared_ptr<const std::vector<Segment>> segments = std::make_shared<const std::vector<Segment>>();
  bool unreadable = false;
};

using SharedSegments = std::shared_ptr<const std::vector<Segment>>;

std::filesystem::path dayPath(const std::filesystem::path& dataDir, const std::string& date) {
  return dataDir / kDaysFolder / (date + ".json");
}

// What identifies one version of a day file on disk. Every write replaces the file by a rename,
// so a file changed by another process shows a new modification time or size, unless both
// writes fell within one tick of the file system's clock and left the same size.
struct FileVersion {
  std::filesystem::file_time_type modified;
  std::uintmax_t size = 0;
  bool operator==(const FileVersion&) const = default;
};

std::optional<FileVersion> versionOf(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return std::nullopt;
  FileVersion version;
  version.modified = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  version.size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return version;
}

// The window asks for today every two seconds and parsing a long day's file costs several
// milliseconds, so the last few parsed day files are kept, each checked against the file's
// current version before use: a file changed by anyone is read again.
class ParsedDayCache {
 public:
  SharedSegments find(const std::filesystem::path& path, const FileVersion& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path == path && it->version == version) {
        entries_.splice(entries_.begin(), entries_, it);
        return it->segments;
      }
    }
    return nullptr;
  }

  void forget(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.path == path; });
  }

  void store(const std::filesystem::path& path, const FileVersion& version, SharedSegments segments) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.path == path; });
    entries_.push_front(Entry{path, version, std::move(segments)});
    if (entries_.size() > kEntries) entries_.pop_back();
  }

 private:
  static constexpr std::size_t kEntries = 3;
  struct Entry {
    std::filesystem::path path;
    FileVersion version;
    SharedSegments segments;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
};

ParsedDayCache& parsedDays() {
  static ParsedDayCache cache;
  return cache;
}

DayFile readDay(const std::filesystem::path& dataDir, const std::string& date) {
  DayFile day;
  if (date.empty()) return day;
  std::filesystem::path path = dayPath(dataDir, date);
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return day;
  std::optional<FileVersion> version = versionOf(path);
  if (version) {
    if (SharedSegments cached = parsedDays().find(path, *version)) {
      day.segments = std::move(cached);
      return day;
    }
  }
  std::optional<std::string> text = version ? readWholeFile(path) : std::nullopt;
  std::optional<Json> json = text ? parseJsonStrict(*text) : std::nullopt;
  std::optional<std::vector<Segment>> segments = json ? segmentsFromJson(*json) : std::nullopt;
  if (!segments) {
    day.unreadable = true;
    return day;
  }
  day.segments = std::make_shared<const std::vector<Segment>>(std::move(*segments));
  // The version was read before the content: a file replaced in between is parsed again next time.
  if (text->size() == version->size) parsedDays().store(path, *version, day.segments);
  return day;
}

}  // namespace

std::string dayFileName(int64_t ms) {
  std::optional<LocalDateTime> local = localDateTime(ms);
  if (!local || local->date.year < 0 || local->date.year > 9999) return "";
  return formatDate(local->date);
}

std::vector<Segment> readDayFile(const std::filesystem::path& dataDir, const std::string& date) {
  return *readDay(dataDir, date).segments;
}

bool writeDayFile(const std::filesystem::path& dataDir, const std::string& date,
                  const std::vector<Segment>& segments) {
  if (date.empty()) return false;
  // Two writes within one tick of the file system's clock can leave the same time and size, so
  // this process's own writes never rely on the version check.
  std::filesystem::path path = dayPath(dataDir, date);
  parsedDays().forget(path);
  return writeAtomically(path, dumpPretty(segmentsToJson(segments)));
}

bool appendSegment(const std::filesystem::path& dataDir, const Segment& segment) {
  std::string date = dayFileName(segment.startMs);
  if (date.empty()) return false;
  DayFile day = readDay(dataDir, date);
  if (day.unreadable) {
    // Keep what the damaged file held; a fresh file is started beside it.
    if (!keepAside(dayPath(dataDir, date), systemNowMs())) return false;
  }
  for (const Segment& stored : *day.segments) {
    if (stored.id == segment.id) return true;
  }
  std::vector<Segment> segments = *day.segments;
  segments.push_back(segment);
  return writeDayFile(dataDir, date, segments);
}

void removeSegment(const std::filesystem::path& dataDir, const Segment& segment) {
  std::string date = dayFileName(segment.startMs);
  std::vector<Segment> segments = *readDay(dataDir, date).segments;
  std::size_t before = segments.size();
  std::erase_if(segments, [&](const Segment& stored) { return stored.id == segment.id; });
  if (segments.size() != before) writeDayFile(dataDir, date, segments);
}

RangeView viewRange(const std::filesystem::path& dataDir, int64_t fromMs, int64_t toMs) {
  RangeView view;
  std::optional<LocalDateTime> from = localDateTime(fromMs);
  std::optional<LocalDateTime> to = localDateTime(toMs);
  if (!from || !to) return view;
  CivilDate last = to->date;
  for (CivilDate date = addDays(from->date, -1); date <= last; date = addDays(date, 1)) {
    if (date.year < 0 || date.year > 9999) continue;
    SharedSegments file = readDay(dataDir, formatDate(date)).segments;
    for (const Segment& segment : *file) {
      if (segment.endMs > fromMs && segment.startMs < toMs) view.segments.push_back(&segment);
    }
    if (!file->empty()) view.files.push_back(std::move(file));
  }
  return view;
}

std::vector<Segment> loadRange(const std::filesystem::path& dataDir, int64_t fromMs, int64_t toMs) {
  RangeView view = viewRange(dataDir, fromMs, toMs);
  std::vector<Segment> out;
  out.reserve(view.segments.size());
  for (const Segment* segment : view.segments) out.push_back(*segment);
  return out;
}

}  // namespace lumora
