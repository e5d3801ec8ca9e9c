#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_hooks.h"
#include "state/shared_state.h"
#include "store/day_window.h"
#include "util/json.h"
#include "util/result.h"

namespace lumora {

// The snapshot every command returns to the page, built while the lock is held.
Json buildView(SharedState& shared, const AppHooks& hooks, int64_t nowMs) REQUIRES(shared.mutex);

// The view the page polls with (poll_state): buildView's, followed by "storedTag", a text that
// changes whenever today's stored segments may have, and "storedSame", whether it equals
// `knownTag`. When it does, "today" holds only the segment in progress: the page keeps the stored
// ones it was sent, so that a long day does not cross to it every two seconds unchanged.
Json buildPollView(SharedState& shared, const AppHooks& hooks, int64_t nowMs, const std::string& knownTag)
    REQUIRES(shared.mutex);

// Runs the page's command `name` with its JSON object of arguments and returns its JSON result.
// An unknown name, or an argument that is missing or of the wrong JSON type, gives an error and
// changes nothing. Runs on the main thread; takes the lock itself.
Result<Json> dispatchCommand(SharedState& shared, const AppHooks& hooks, std::string_view name,
                             const Json& args) EXCLUDES(shared.mutex);

// The names the desktop gives the applications of these segments and of the excluded ones,
// where they differ from the executable's.
Json appNamesView(const std::vector<const Segment*>& segments, const std::vector<std::string>& excluded,
                  const AppHooks& hooks);

// Deletes the segment `id` as delete_segment does, looking for it in `window` rather than today:
// the segment in progress or one waiting for its write is dropped, a stored one removed from its
// day file; its deletion is queued for the account in every case, found or not.
void deleteSegmentIn(SharedState& shared, const DayWindow& window, const std::string& id)
    REQUIRES(shared.mutex);

// Ends the segment in progress and stores it when it lasted long enough (the lock held).
void closeCurrent(SharedState& shared) REQUIRES(shared.mutex);

}  // namespace lumora
