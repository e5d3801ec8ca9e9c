#pragma once

#include <functional>
#include <string>

#include "account/account_upkeep.h"
#include "account/connect_flow.h"
#include "platform/http.h"
#include "state/shared_state.h"

// The two halves of connecting a computer: the `connect` command makes a link and opens the
// site, and the sync worker polls the site until the user confirms there, then signs in and
// stores the account.
namespace lumora {

// The `connect` command's work: a fresh link replaces any earlier one, `linkError` is cleared,
// and the connect address is opened in the browser (its result ignored). An account already
// connected is left alone.
void startLink(SharedState& shared, int64_t nowMs, const std::string& localeName,
               const std::function<void(const std::string& url)>& openUrl) REQUIRES(shared.mutex);

// Opens the connect address of the link in progress again, for a browser tab that was closed or
// never came up; nothing without a link.
void reopenLink(const SharedState& shared, const std::string& localeName,
                const std::function<void(const std::string& url)>& openUrl) REQUIRES(shared.mutex);

// The sync worker's link step, on a copy of the link taken at the start of the pass. Expires the
// link after ten minutes; otherwise claims it, and once the site has the user's confirmation
// opens the data key, asks the site for the backend, signs in and stores the account, but only
// if the same link is still pending. Every other failure ends the pass silently; the next pass
// tries again. The site and the backend are asked through `http`.
void pollLink(const HttpTransport& http, SharedState& shared, const PendingLink& link,
              const std::string& deviceId, const Clock& now) EXCLUDES(shared.mutex);

}  // namespace lumora
