#pragma once

// Looking back: any day's view by its date, the week before a date, deleting several segments of
// a day at once, and exporting days to a file the user chooses. These stand beside the commands
// of today's state view and change neither its reply nor the files.

#include <optional>
#include <string_view>
#include <vector>

#include "app/app_hooks.h"
#include "state/shared_state.h"
#include "store/day_window.h"
#include "util/json.h"
#include "util/result.h"

namespace lumora {

// A date as "%Y-%m-%d" with a real month and day, years 1970 to 9999; nothing otherwise.
std::optional<CivilDate> parseDate(std::string_view text);

// The window of the day of `date` by the day start hour.
DayWindow dayWindowOf(const CivilDate& date, uint32_t dayStartHour);

// Adds to `segments` those of the finished segments still waiting for their write that overlap the
// window: they belong to their day as much as the stored ones.
void appendUnsavedIn(const std::vector<Segment>& unsaved, const DayWindow& window,
                     std::vector<const Segment*>& segments);

// The segment in progress when it belongs to the window, else null.
const Segment* liveSegmentIn(const std::optional<Segment>& current, const DayWindow& window);

// The segments as the page lists them: each clipped to the window, latest first, equal starts in
// their given order. Sorts `segments` so.
Json windowSegmentsJson(std::vector<const Segment*>& segments, const DayWindow& window);

// The view of one day, built while the lock is held (get_day; without a date, today's):
//   {"date", "today" (whether it is the day of nowMs), "startMs", "endMs", "nowMs",
//    "segments" (as in the state view's "today", the segment in progress included on its day),
//    "currentId", "appNames", "goalIds" (segment id to goal id or "other", for the segments
//    whose goal is known, when the account has goals)}.
Json buildDayView(SharedState& shared, const AppHooks& hooks, const CivilDate& date, int64_t nowMs)
    REQUIRES(shared.mutex);

// The commands of looking back, each taking the lock itself:
//   get_day ("date", or none for today) and get_week ("date", its last day) reply with the views
//   above; delete_segments ("date", "ids") deletes those segments of that day as delete_segment
//   does and replies with the day's view; export_segments ("from", "to", "format" "csv" or "json",
//   "title" of the dialog) asks where to save with the save dialog, without the lock while it is
//   open, and replies {"saved", "path", "rows"} or {"saved": false, "error"}.
Result<Json> getDayCommand(SharedState& shared, const AppHooks& hooks, const Json& args)
    EXCLUDES(shared.mutex);
Result<Json> getWeekCommand(SharedState& shared, const AppHooks& hooks, const Json& args)
    EXCLUDES(shared.mutex);
Result<Json> deleteSegmentsCommand(SharedState& shared, const AppHooks& hooks, const Json& args)
    EXCLUDES(shared.mutex);
Result<Json> exportSegmentsCommand(SharedState& shared, const AppHooks& hooks, const Json& args)
    EXCLUDES(shared.mutex);

}  // namespace lumora
