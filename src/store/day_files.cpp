#include "store/day_files.h"

#include <optional>
#include <system_error>

#include "store/data_files.h"
#include "util/json.h"
#include "util/local_time.h"

namespace lumora {
namespace {

// What a day file holds: its segments, or the fact that it exists and cannot be read.
struct DayFile {
  std::vector<Segment> segments;
  bool unreadable = false;
};

std::filesystem::path dayPath(const std::filesystem::path& dataDir, const std::string& date) {
  return dataDir / kDaysFolder / (date + ".json");
}

DayFile readDay(const std::filesystem::path& dataDir, const std::string& date) {
  DayFile day;
  if (date.empty()) return day;
  std::filesystem::path path = dayPath(dataDir, date);
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return day;
  std::optional<std::string> text = readWholeFile(path);
  std::optional<Json> json = text ? parseJsonStrict(*text) : std::nullopt;
  std::optional<std::vector<Segment>> segments = json ? segmentsFromJson(*json) : std::nullopt;
  if (!segments) {
    day.unreadable = true;
    return day;
  }
  day.segments = std::move(*segments);
  return day;
}

}  // namespace

std::string dayFileName(int64_t ms) {
  std::optional<LocalDateTime> local = localDateTime(ms);
  if (!local || local->date.year < 0 || local->date.year > 9999) return "";
  return formatDate(local->date);
}

std::vector<Segment> readDayFile(const std::filesystem::path& dataDir, const std::string& date) {
  return readDay(dataDir, date).segments;
}

bool writeDayFile(const std::filesystem::path& dataDir, const std::string& date,
                  const std::vector<Segment>& segments) {
  if (date.empty()) return false;
  return writeAtomically(dayPath(dataDir, date), dumpPretty(segmentsToJson(segments)));
}

bool appendSegment(const std::filesystem::path& dataDir, const Segment& segment) {
  std::string date = dayFileName(segment.startMs);
  if (date.empty()) return false;
  DayFile day = readDay(dataDir, date);
  if (day.unreadable) {
    // Keep what the damaged file held; a fresh file is started beside it.
    if (!keepAside(dayPath(dataDir, date), systemNowMs())) return false;
  }
  for (const Segment& stored : day.segments) {
    if (stored.id == segment.id) return true;
  }
  day.segments.push_back(segment);
  return writeDayFile(dataDir, date, day.segments);
}

void removeSegment(const std::filesystem::path& dataDir, const Segment& segment) {
  std::string date = dayFileName(segment.startMs);
  DayFile day = readDay(dataDir, date);
  std::size_t before = day.segments.size();
  std::erase_if(day.segments, [&](const Segment& stored) { return stored.id == segment.id; });
  if (day.segments.size() != before) writeDayFile(dataDir, date, day.segments);
}

std::vector<Segment> loadRange(const std::filesystem::path& dataDir, int64_t fromMs, int64_t toMs) {
  std::vector<Segment> out;
  std::optional<LocalDateTime> from = localDateTime(fromMs);
  std::optional<LocalDateTime> to = localDateTime(toMs);
  if (!from || !to) return out;
  CivilDate last = to->date;
  for (CivilDate date = addDays(from->date, -1); date <= last; date = addDays(date, 1)) {
    if (date.year < 0 || date.year > 9999) continue;
    for (Segment& segment : readDay(dataDir, formatDate(date)).segments) {
      if (segment.endMs > fromMs && segment.startMs < toMs) out.push_back(std::move(segment));
    }
  }
  return out;
}

}  // namespace lumora
