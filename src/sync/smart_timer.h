#pragma once

#include <optional>

#include "platform/http.h"
#include "state/account_record.h"
#include "state/shared_state.h"
#include "util/result.h"

namespace lumora {

// The timer session running on the account, when it may teach recognition: nothing when no
// timer runs or its goal has the smart timer switched off. An error (the first request failed)
// means the caller should keep what it knew. Called by the heartbeat on the sync worker thread,
// without the shared-state lock; the caller stores the value in `timer` under the lock.
Result<std::optional<RunningTimer>> checkSmartTimer(const HttpTransport& http, const Account& account);

}  // namespace lumora
