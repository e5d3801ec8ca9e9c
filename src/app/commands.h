#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_hooks.h"
#include "platform/call_worker.h"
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

// Runs the page's command `name` with its JSON object of arguments on this thread and returns its
// JSON result. An unknown name, or an argument that is missing or of the wrong JSON type, gives an
// error and changes nothing. Takes the lock itself.
Result<Json> dispatchCommand(SharedState& shared, const AppHooks& hooks, std::string_view name,
                             const Json& args) EXCLUDES(shared.mutex);

// Where a command runs when the page calls it: at once on the main thread, or, for the commands
// that may wait long for the network, the disk or the user (connect, reopen_connect, disconnect,
// export_segments), on the command worker, so that the window and the tray go on answering
// meanwhile. A name that is no command runs (and is refused) at once.
enum class CommandThread { kMain, kWorker };
CommandThread commandThread(std::string_view name);

// The page's call as the shell makes it, on the main thread: a command of the main thread is run
// and answered before this returns; a long one is queued on `worker` (one at a time, in the order
// of the calls) and answered from the worker's thread once it is done. `reply` is called once,
// with what dispatchCommand returns; `shared` and `hooks` must outlive the worker's queue.
void invokeCommand(SharedState& shared, const AppHooks& hooks, CallWorker& worker, std::string_view name,
                   const Json& args, std::function<void(Result<Json>)> reply) EXCLUDES(shared.mutex);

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
