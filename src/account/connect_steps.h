#pragma once

#include <filesystem>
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

// The `connect` command's fresh link, made at `nowMs` with the connect address in the language
// of `localeName`; the command puts it in place of any earlier one and clears `linkError`. From
// here on the process keeps its memory to itself, since the link's secret opens the account's
// data key. The address is not opened here: the sync worker's first claim binds the code to this
// device before the browser sees it.
PendingLink startLink(int64_t nowMs, const std::string& localeName);

// Hands the connect address to the browser; called on the sync worker's thread.
using OpenLinkAddress = std::function<void(const std::string& address)>;

// Opens the connect address of the link in progress again through `openAddress`, for a browser
// tab that was closed or never came up; nothing without a link, nor before the site has bound
// the code to this device (the sync worker then opens it).
void reopenLink(const std::optional<PendingLink>& link, const OpenLinkAddress& openAddress);

// The text `linkError` holds when the site refused the link (the code claimed by another device,
// used or expired on the site).
inline constexpr const char* kLinkRefused = "refused";

// The sync worker's link step, on a copy of the link taken at the start of the pass. Expires the
// link after ten minutes; otherwise claims it. The first claim the site answers "not yet" opens
// the address through `openAddress`; a claim the site refuses (a status from 400 to 499) ends the
// link with `linkError` "refused". Once the site has the user's confirmation the step opens the
// data key, asks the site for the backend, signs in and stores the account, but only if the same
// link is still pending. Every other failure ends the pass silently; the next pass tries again.
// The site and the backend are asked through `http`.
void pollLink(const HttpTransport& http, SharedState& shared, const PendingLink& link,
              const std::string& deviceId, const Clock& now, const OpenLinkAddress& openAddress)
    EXCLUDES(shared.mutex);

// The private page in the data folder that forwards the browser to the connect address; it is
// removed once the link ends.
std::filesystem::path linkPagePath(const std::filesystem::path& dataDir);

}  // namespace lumora
