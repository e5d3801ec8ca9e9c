#pragma once

#include <string_view>

#include "app/app_hooks.h"
#include "state/shared_state.h"
#include "util/json.h"
#include "util/result.h"

namespace lumora {

// The snapshot every command returns to the page, built while the lock is held.
Json buildView(SharedState& shared, const AppHooks& hooks, int64_t nowMs) REQUIRES(shared.mutex);

// Runs the page's command `name` with its JSON object of arguments and returns its JSON result.
// An unknown name, or an argument that is missing or of the wrong JSON type, gives an error and
// changes nothing. Runs on the main thread; takes the lock itself.
Result<Json> dispatchCommand(SharedState& shared, const AppHooks& hooks, std::string_view name,
                             const Json& args) EXCLUDES(shared.mutex);

// Ends the segment in progress and stores it when it lasted long enough (the lock held).
void closeCurrent(SharedState& shared) REQUIRES(shared.mutex);

}  // namespace lumora
