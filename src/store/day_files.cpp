#include "store/day_files.h"

#include <algorithm>
#include <cstdio>
#include <list>
#include <optional>

#include "platform/local_time.h"
#include "store/data_files.h"
#include "util/json.h"
#include "util/local_time.h"
#include "util/path.h"
#include "util/thread_annotations.h"

namespace lumora {
namespace {

// What a day file holds: its segments, or the fact that it exists and cannot be read.
struct DayFile {
  std::shared_ptr<const std::vector<Segment>> segments = std::make_shared<const std::vector<Segment>>();
  bool unreadable = false;
};

using SharedSegments = std::shared_ptr<const std::vector<Segment>>;

// Ranges longer than this are read from the files that exist rather than date by date.
constexpr int64_t kWalkedRangeDays = 62;

std::filesystem::path dayPath(const std::filesystem::path& dataDir, const std::string& date) {
  return dataDir / kDaysFolder / (date + ".json");
}

// The window asks for today every two seconds and parsing a long day's file costs several
// milliseconds, so the last few parsed day files are kept, each checked against the file's
// current stamp before use: a file changed by anyone, in any way, is read again. An open week
// reads eight files once a minute (its first day's window starts in the file before it), all
// under the lock the collector waits for, so the cache holds that many.
class ParsedDayCache {
 public:
  SharedSegments find(const std::filesystem::path& path, const FileStamp& version) {
    MutexLock lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path == path && it->version == version) {
        entries_.splice(entries_.begin(), entries_, it);
        return it->segments;
      }
    }
    return nullptr;
  }

  void forget(const std::filesystem::path& path) {
    MutexLock lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.path == path; });
  }

  void store(const std::filesystem::path& path, const FileStamp& version, SharedSegments segments) {
    MutexLock lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.path == path; });
    entries_.push_front(Entry{path, version, std::move(segments)});
    if (entries_.size() > kEntries) entries_.pop_back();
  }

 private:
  static constexpr std::size_t kEntries = 8;
  struct Entry {
    std::filesystem::path path;
    FileStamp version;
    SharedSegments segments;
  };
  Mutex mutex_;
  std::list<Entry> entries_ GUARDED_BY(mutex_);
};

ParsedDayCache& parsedDays() {
  static ParsedDayCache cache;
  return cache;
}

// How a day file is read: for a view the parsed copy of an unchanged file serves; a read that
// will be written back always parses the file itself, so that nothing but the file's own
// content is ever written over it.
enum class Read { kForView, kForChange };

DayFile readDay(Files& files, const std::filesystem::path& dataDir, const std::string& date,
                Read read = Read::kForView) {
  DayFile day;
  if (date.empty()) return day;
  std::filesystem::path path = dayPath(dataDir, date);
  if (files.kind(path) == EntryKind::kMissing) return day;
  std::optional<FileStamp> version = files.stamp(path);
  if (version && read == Read::kForView) {
    if (SharedSegments cached = parsedDays().find(path, *version)) {
      day.segments = std::move(cached);
      return day;
    }
  }
  std::optional<std::string> text = version ? readWholeFile(files, path) : std::nullopt;
  std::optional<Json> json = text ? parseJsonStrict(*text) : std::nullopt;
  std::optional<std::vector<Segment>> segments = json ? segmentsFromJson(*json) : std::nullopt;
  if (!segments) {
    day.unreadable = true;
    return day;
  }
  day.segments = std::make_shared<const std::vector<Segment>>(std::move(*segments));
  // The stamp was taken before the content was read; a file replaced in between is parsed again
  // next time, since its stamp no longer matches.
  if (files.stamp(path) == version) parsedDays().store(path, *version, day.segments);
  return day;
}

// The day file names (dates) from `first` through `last` that a range reads, in ascending order.
// The range is walked date by date when it is short, as every caller's is; a longer one (its
// ends come from the clock and the settings) takes the names of the files that exist, so that
// the work under the caller's lock is bounded by what is stored.
std::vector<std::string> datesToRead(Files& files, const std::filesystem::path& dataDir, CivilDate first,
                                     CivilDate last) {
  first = std::max(first, CivilDate{0, 1, 1});
  last = std::min(last, CivilDate{9999, 12, 31});
  std::vector<std::string> dates;
  if (last < first) return dates;
  if (daysFromCivil(last) - daysFromCivil(first) <= kWalkedRangeDays) {
    for (CivilDate date = first; date <= last; date = addDays(date, 1)) dates.push_back(formatDate(date));
    return dates;
  }
  const std::string from = formatDate(first);
  const std::string to = formatDate(last);
  // A days folder that cannot be listed holds nothing that can be read either.
  Result<std::vector<FolderEntry>> entries = files.list(dataDir / kDaysFolder);
  if (!entries) return dates;
  for (const FolderEntry& entry : *entries) {
    const std::string name = pathToUtf8(entry.name);
    if (!name.ends_with(".json")) continue;
    std::string date = name.substr(0, name.size() - 5);
    // Names of the form "%Y-%m-%d" sort as their dates do.
    if (date.size() != 10 || date < from || date > to) continue;
    int year = 0, month = 0, day = 0;
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3) continue;
    if (formatDate(addDays(CivilDate{year, month, 1}, day - 1)) != date) continue;
    dates.push_back(std::move(date));
  }
  std::sort(dates.begin(), dates.end());
  return dates;
}

}  // namespace

std::string dayFileName(int64_t ms) {
  std::optional<LocalDateTime> local = localDateTime(ms);
  if (!local || local->date.year < 0 || local->date.year > 9999) return "";
  return formatDate(local->date);
}

std::vector<Segment> readDayFile(Files& files, const std::filesystem::path& dataDir,
                                 const std::string& date) {
  return *readDay(files, dataDir, date).segments;
}

Result<void> writeDayFile(Files& files, const std::filesystem::path& dataDir, const std::string& date,
                          const std::vector<Segment>& segments) {
  if (date.empty()) return failure("a time outside the calendar has no day file");
  // Two writes within one tick of the file system's clock can leave the same time and size, so
  // this process's own writes never rely on the version check.
  std::filesystem::path path = dayPath(dataDir, date);
  parsedDays().forget(path);
  return writeAtomically(files, path, dumpPretty(segmentsToJson(segments)));
}

Result<void> appendSegment(Files& files, const std::filesystem::path& dataDir, const Segment& segment) {
  std::string date = dayFileName(segment.startMs);
  if (date.empty()) return failure("a time outside the calendar has no day file");
  DayFile day = readDay(files, dataDir, date, Read::kForChange);
  if (day.unreadable) {
    // Keep what the damaged file held; a fresh file is started beside it.
    Result<void> kept = keepAside(files, dayPath(dataDir, date), systemNowMs());
    if (!kept) return failure("cannot move the unreadable " + date + ".json aside (" + kept.error() + ")");
  }
  for (const Segment& stored : *day.segments) {
    if (stored.id == segment.id) return {};
  }
  std::vector<Segment> segments = *day.segments;
  segments.push_back(segment);
  return writeDayFile(files, dataDir, date, segments);
}

Result<void> removeSegment(Files& files, const std::filesystem::path& dataDir, const Segment& segment) {
  std::string date = dayFileName(segment.startMs);
  std::vector<Segment> segments = *readDay(files, dataDir, date, Read::kForChange).segments;
  std::size_t before = segments.size();
  std::erase_if(segments, [&](const Segment& stored) { return stored.id == segment.id; });
  if (segments.size() == before) return {};
  return writeDayFile(files, dataDir, date, segments);
}

RangeView viewRange(Files& files, const std::filesystem::path& dataDir, int64_t fromMs, int64_t toMs) {
  RangeView view;
  std::optional<LocalDateTime> from = localDateTime(fromMs);
  std::optional<LocalDateTime> to = localDateTime(toMs);
  if (!from || !to) return view;
  for (const std::string& date : datesToRead(files, dataDir, addDays(from->date, -1), to->date)) {
    SharedSegments file = readDay(files, dataDir, date).segments;
    for (const Segment& segment : *file) {
      if (segment.endMs > fromMs && segment.startMs < toMs) view.segments.push_back(&segment);
    }
    if (!file->empty()) view.files.push_back(std::move(file));
  }
  return view;
}

std::string rangeStamp(Files& files, const std::filesystem::path& dataDir, int64_t fromMs, int64_t toMs) {
  std::string text = std::to_string(fromMs) + "-" + std::to_string(toMs);
  std::optional<LocalDateTime> from = localDateTime(fromMs);
  std::optional<LocalDateTime> to = localDateTime(toMs);
  if (!from || !to) return text;
  for (const std::string& date : datesToRead(files, dataDir, addDays(from->date, -1), to->date)) {
    text += ";" + date;
    if (std::optional<FileStamp> stamp = files.stamp(dayPath(dataDir, date))) {
      for (uint64_t part : {stamp->volume, stamp->file, stamp->size, static_cast<uint64_t>(stamp->modifiedNs),
                            static_cast<uint64_t>(stamp->changedNs)}) {
        text += ":" + std::to_string(part);
      }
    }
  }
  return text;
}

std::vector<Segment> loadRange(Files& files, const std::filesystem::path& dataDir, int64_t fromMs,
                               int64_t toMs) {
  RangeView view = viewRange(files, dataDir, fromMs, toMs);
  std::vector<Segment> out;
  out.reserve(view.segments.size());
  for (const Segment* segment : view.segments) out.push_back(*segment);
  return out;
}

}  // namespace lumora
