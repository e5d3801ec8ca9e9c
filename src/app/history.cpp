#include "app/history.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "app/commands.h"
#include "collect/segment_builder.h"
#include "goals/segment_goal.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/save_dialog.h"
#include "store/day_files.h"
#include "store/segment_export.h"
#include "util/path.h"

namespace lumora {

namespace {

constexpr int kWeekDays = 7;
constexpr size_t kWeekApps = 5;
// An export covers at most a year: the page offers a day, a week or a month.
constexpr int64_t kMostExportDays = 366;

uint32_t hourOf(const SharedState& shared) REQUIRES(shared.mutex) {
  return usableDayStartHour(shared.settings.dayStartHour);
}

// The date of the day (by the day start hour) that contains `ms`.
std::optional<CivilDate> dayDateOf(int64_t ms, uint32_t hour) {
  std::optional<LocalDateTime> local = localDateTime(dayStartMs(ms, hour));
  if (!local) return std::nullopt;
  return local->date;
}

std::optional<CivilDate> dateArgument(const Json& args, std::string_view name, std::string& error) {
  std::optional<std::string> text = stringMember(args, name);
  std::optional<CivilDate> date = text ? parseDate(*text) : std::nullopt;
  if (!date && error.empty())
    error = "invalid args: \"" + std::string(name) + "\" must be a date (YYYY-MM-DD)";
  return date;
}

// The goal ids of the account's goals; empty when there are none to colour or export by.
std::vector<std::string> goalIdsOf(const SharedState& shared) REQUIRES(shared.mutex) {
  std::vector<std::string> ids;
  if (!shared.account) return ids;
  for (const Goal& goal : shared.goals) ids.push_back(goal.id);
  return ids;
}

Json weekView(SharedState& shared, const AppHooks& hooks, const CivilDate& last, int64_t nowMs)
    REQUIRES(shared.mutex) {
  const uint32_t hour = hourOf(shared);
  const CivilDate first = addDays(last, -(kWeekDays - 1));
  std::vector<DayWindow> windows;
  for (int i = 0; i < kWeekDays; ++i) windows.push_back(dayWindowOf(addDays(first, i), hour));
  RangeView stored = viewRange(*shared.files, shared.dataDir, windows.front().startMs, windows.back().endMs);
  const DayWindow whole{windows.front().startMs, windows.back().endMs};
  appendUnsavedIn(shared.unsaved, whole, stored.segments);
  if (const Segment* live = liveSegmentIn(shared.current, whole)) stored.segments.push_back(live);

  std::vector<int64_t> totals(kWeekDays, 0);
  std::map<std::string, int64_t> perApp;
  for (const Segment* segment : stored.segments) {
    for (int i = 0; i < kWeekDays; ++i) {
      const int64_t from = std::max(segment->startMs, windows[i].startMs);
      const int64_t to = std::min(segment->endMs, windows[i].endMs);
      if (to <= from) continue;
      totals[i] += to - from;
      perApp[segment->app] += to - from;
    }
  }
  Json days = Json::array();
  for (int i = 0; i < kWeekDays; ++i) {
    days.push_back(Json{{"date", formatDate(addDays(first, i))},
                        {"startMs", windows[i].startMs},
                        {"endMs", windows[i].endMs},
                        {"totalMs", totals[i]}});
  }
  std::vector<std::pair<std::string, int64_t>> apps(perApp.begin(), perApp.end());
  std::stable_sort(apps.begin(), apps.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (apps.size() > kWeekApps) apps.resize(kWeekApps);
  Json top = Json::array();
  for (const auto& [app, ms] : apps) top.push_back(Json{{"app", app}, {"ms", ms}});

  Json view = Json::object();
  view["days"] = std::move(days);
  view["apps"] = std::move(top);
  view["nowMs"] = nowMs;
  view["appNames"] = appNamesView(stored.segments, {}, hooks);
  return view;
}

// Deletes each segment of `ids` that the day lists as delete_segment would.
void deleteDaySegments(SharedState& shared, const CivilDate& date, const std::vector<std::string>& ids)
    REQUIRES(shared.mutex) {
  const DayWindow window = dayWindowOf(date, hourOf(shared));
  for (const std::string& id : ids) deleteSegmentIn(shared, window, id);
}

// The rows of the days from `from` through `to`: every segment that began in one of them, the one
// in progress included, whole and in order of start.
std::vector<ExportRow> exportRows(SharedState& shared, const CivilDate& from, const CivilDate& to)
    REQUIRES(shared.mutex) {
  const uint32_t hour = hourOf(shared);
  const int64_t startMs = dayWindowOf(from, hour).startMs;
  const int64_t endMs = dayWindowOf(to, hour).endMs;
  std::vector<Segment> segments = loadRange(*shared.files, shared.dataDir, startMs, endMs);
  segments.insert(segments.end(), shared.unsaved.begin(), shared.unsaved.end());
  if (shared.current) segments.push_back(*shared.current);
  std::erase_if(segments, [&](const Segment& s) { return s.startMs < startMs || s.startMs >= endMs; });
  std::stable_sort(segments.begin(), segments.end(),
                   [](const Segment& a, const Segment& b) { return a.startMs < b.startMs; });
  const std::vector<std::string> goalIds = goalIdsOf(shared);
  std::vector<ExportRow> rows;
  rows.reserve(segments.size());
  for (Segment& segment : segments) {
    ExportRow row;
    std::optional<CivilDate> day = dayDateOf(segment.startMs, hour);
    row.date = day ? formatDate(*day) : "";
    if (!goalIds.empty()) {
      if (std::optional<std::string> goal =
              segmentGoal(shared.rules, shared.ledger.memos(), segment, goalIds)) {
        auto named = std::find_if(shared.goals.begin(), shared.goals.end(),
                                  [&](const Goal& g) { return g.id == *goal; });
        row.goal = named != shared.goals.end() ? named->name : *goal;
      }
    }
    row.segment = std::move(segment);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<Json> exportSegments(SharedState& shared, const AppHooks& hooks, const Json& args)
    EXCLUDES(shared.mutex) {
  std::string error;
  std::optional<CivilDate> from = dateArgument(args, "from", error);
  std::optional<CivilDate> to = dateArgument(args, "to", error);
  std::optional<std::string> format = stringMember(args, "format");
  if (!error.empty()) return failure(error);
  if (!format || (*format != "csv" && *format != "json")) {
    return failure("invalid args: \"format\" must be \"csv\" or \"json\"");
  }
  const int64_t days = daysFromCivil(*to) - daysFromCivil(*from) + 1;
  if (days < 1 || days > kMostExportDays)
    return failure("invalid args: \"to\" must be within a year after \"from\"");

  SaveDialogRequest request;
  request.title = stringMember(args, "title").value_or("Export");
  request.suggestedName =
      "lumora-" + formatDate(*from) + (days > 1 ? "-" + formatDate(*to) : "") + "." + *format;
  request.filterName = *format == "csv" ? "CSV" : "JSON";
  request.extension = *format;
  // The dialog waits for the user: nothing holds the lock meanwhile.
  std::optional<std::string> path = hooks.chooseSavePath ? hooks.chooseSavePath(request) : std::nullopt;
  if (!path) return Json{{"saved", false}};

  std::vector<ExportRow> rows;
  {
    MutexLock lock(shared.mutex);
    rows = exportRows(shared, *from, *to);
  }
  const std::string bytes = *format == "csv" ? exportCsv(rows) : exportJson(rows);
  Result<void> written = shared.files->replace(pathFromUtf8(*path), bytes, Durability::kFlushed);
  if (!written) return Json{{"saved", false}, {"error", written.error()}};
  return Json{{"saved", true}, {"path", *path}, {"rows", rows.size()}};
}

}  // namespace

std::optional<CivilDate> parseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t at, size_t length, int& out) {
    const char* begin = text.data() + at;
    auto [end, problem] = std::from_chars(begin, begin + length, out);
    return problem == std::errc() && end == begin + length && begin[0] != '-' && begin[0] != '+';
  };
  int year = 0;
  int month = 0;
  int day = 0;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) return std::nullopt;
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  CivilDate date{year, month, day};
  // 31 February comes back from the day count as 3 March.
  if (civilFromDays(daysFromCivil(date)) != date) return std::nullopt;
  return date;
}

DayWindow dayWindowOf(const CivilDate& date, uint32_t dayStartHour) {
  const uint32_t hour = usableDayStartHour(dayStartHour);
  return DayWindow{startOfDay(date, hour), startOfDay(addDays(date, 1), hour)};
}

void appendUnsavedIn(const std::vector<Segment>& unsaved, const DayWindow& window,
                     std::vector<const Segment*>& segments) {
  for (const Segment& waiting : unsaved) {
    if (waiting.endMs > window.startMs && waiting.startMs < window.endMs) segments.push_back(&waiting);
  }
}

const Segment* liveSegmentIn(const std::optional<Segment>& current, const DayWindow& window) {
  // The stored segments overlap the window by the way they are loaded; the segment in progress
  // may lie wholly outside it (recorded last night, still open while this program's own window
  // stayed in front), and then nothing of it belongs to the day. One just begun inside counts.
  const Segment* live = current ? &*current : nullptr;
  if (live && live->startMs < window.endMs &&
      (live->endMs > window.startMs || live->startMs >= window.startMs)) {
    return live;
  }
  return nullptr;
}

Json windowSegmentsJson(std::vector<const Segment*>& segments, const DayWindow& window) {
  // Sorted as pointers and clipped while they are written out: a long day holds thousands of
  // segments and the page asks for today every two seconds.
  auto clippedStart = [&](const Segment* s) { return std::max(s->startMs, window.startMs); };
  std::stable_sort(segments.begin(), segments.end(),
                   [&](const Segment* a, const Segment* b) { return clippedStart(a) > clippedStart(b); });
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(segments.size());
  for (const Segment* segment : segments) {
    list.push_back(segmentToJson(*segment, clippedStart(segment), std::min(segment->endMs, window.endMs)));
  }
  return list;
}

Json buildDayView(SharedState& shared, const AppHooks& hooks, const CivilDate& date, int64_t nowMs) {
  const uint32_t hour = hourOf(shared);
  const DayWindow window = dayWindowOf(date, hour);
  RangeView stored = viewRange(*shared.files, shared.dataDir, window.startMs, window.endMs);
  std::vector<const Segment*>& segments = stored.segments;
  appendUnsavedIn(shared.unsaved, window, segments);
  const Segment* live = liveSegmentIn(shared.current, window);
  if (live) segments.push_back(live);
  Json goalIds = Json::object();
  if (std::vector<std::string> ids = goalIdsOf(shared); !ids.empty()) {
    for (const Segment* segment : segments) {
      if (std::optional<std::string> goal = segmentGoal(shared.rules, shared.ledger.memos(), *segment, ids))
        goalIds[segment->id] = *goal;
    }
  }
  Json view = Json::object();
  view["date"] = formatDate(date);
  view["today"] = dayDateOf(nowMs, hour) == date;
  view["startMs"] = window.startMs;
  view["endMs"] = window.endMs;
  view["nowMs"] = nowMs;
  view["segments"] = windowSegmentsJson(segments, window);
  view["currentId"] = live ? Json(live->id) : Json(nullptr);
  view["appNames"] = appNamesView(segments, {}, hooks);
  view["goalIds"] = std::move(goalIds);
  return view;
}

namespace {

// The date a day's command names; without one get_day's is today's, so that the page learns which
// day that is and where its window lies, neither of which the state view says.
Result<CivilDate> dayOfCall(const SharedState& shared, const Json& args, bool todayWithout, int64_t nowMs)
    REQUIRES(shared.mutex) {
  std::optional<CivilDate> date;
  if (todayWithout && !member(args, "date")) {
    date = dayDateOf(nowMs, hourOf(shared));
    if (!date) return failure("the local time cannot be read");
    return *date;
  }
  std::string error;
  date = dateArgument(args, "date", error);
  if (!date) return failure(error);
  return *date;
}

}  // namespace

Result<Json> getDayCommand(SharedState& shared, const AppHooks& hooks, const Json& args) {
  MutexLock lock(shared.mutex);
  const int64_t nowMs = hooks.nowMs();
  Result<CivilDate> date = dayOfCall(shared, args, true, nowMs);
  if (!date) return failure(date.error());
  return buildDayView(shared, hooks, *date, nowMs);
}

Result<Json> getWeekCommand(SharedState& shared, const AppHooks& hooks, const Json& args) {
  MutexLock lock(shared.mutex);
  const int64_t nowMs = hooks.nowMs();
  Result<CivilDate> date = dayOfCall(shared, args, false, nowMs);
  if (!date) return failure(date.error());
  return weekView(shared, hooks, *date, nowMs);
}

Result<Json> deleteSegmentsCommand(SharedState& shared, const AppHooks& hooks, const Json& args) {
  std::string error;
  std::optional<CivilDate> date = dateArgument(args, "date", error);
  if (!date) return failure(error);
  std::vector<std::string> ids;
  const Json* list = member(args, "ids");
  if (!list || !list->is_array()) return failure("invalid args: \"ids\" must be an array of strings");
  for (const Json& id : *list) {
    if (!id.is_string()) return failure("invalid args: \"ids\" must be an array of strings");
    ids.push_back(id.get<std::string>());
  }
  MutexLock lock(shared.mutex);
  const int64_t nowMs = hooks.nowMs();
  deleteDaySegments(shared, *date, ids);
  return buildDayView(shared, hooks, *date, nowMs);
}

Result<Json> exportSegmentsCommand(SharedState& shared, const AppHooks& hooks, const Json& args) {
  return exportSegments(shared, hooks, args);
}

}  // namespace lumora
