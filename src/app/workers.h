#pragma once

#include "state/shared_state.h"

namespace lumora {

// Starts the sync worker and then the collector on their own detached threads (the last steps
// of start-up). They run for the life of the process.
void startWorkers(SharedState& shared);

}  // namespace lumora
