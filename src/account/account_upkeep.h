#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/http.h"
#include "state/account_record.h"
#include "state/shared_state.h"
#include "util/json.h"
#include "util/result.h"

// Keeping a connected account alive: renewing the session before its token expires, the device
// heartbeat through which the account learns that this computer is alive (and the computer
// learns that it was dropped), and the two ways an account ends. Everything here runs without
// the shared-state lock and takes it only to write back, after checking that the account it
// worked on is still the connected one. Every request goes through the transport `http`.
namespace lumora {

using Clock = std::function<int64_t()>;

// The session is renewed once its token expires within this time.
inline constexpr int64_t kRenewBeforeMs = 300000;
// After a backend refused the status members, they are left out for this long.
inline constexpr int64_t kStatusPauseMs = 600000;

// When a token issued at `nowMs` expires: "expires_in" whole seconds later, or an hour later
// when the member is absent, not a whole number or out of range.
int64_t tokenExpiryMs(const Json& reply, int64_t nowMs);

enum class RefreshStatus {
  kNotDue,     // more than five minutes left
  kRenewed,    // `account` holds the renewed record, stored in the state and the file
  kFailed,     // `error` says why: the client's text or "refresh <status>"
  kDiscarded,  // renewed, but the account was disconnected or replaced meanwhile; nothing stored
};
struct RefreshResult {
  RefreshStatus status = RefreshStatus::kNotDue;
  Account account;
  std::string error;
};

// Renews the session of `snapshot` when it is due.
RefreshResult refreshSession(const HttpTransport& http, SharedState& shared, const Account& snapshot,
                             const Clock& now) EXCLUDES(shared.mutex);
// A refresh error that means the device lost its right to the account (any 4xx status).
bool isRevokingRefreshError(const std::string& error);

// The five status members of the device row, from the collector's view of the activity.
Json deviceStatusMembers(const ActivityReport& activity);

// PATCHes the device row; true when the reply says the device is revoked (401, no row, or a
// row with "revoked_at" set), an error text for anything else that is not 200.
Result<bool> sendHeartbeat(const HttpTransport& http, const Account& account, const std::string& deviceId,
                           const std::optional<std::string>& encryptedName, const std::optional<Json>& status,
                           int64_t nowMs);

enum class HeartbeatOutcome { kAccepted, kRevoked, kFailed };
// The heartbeat step of the sync worker at time t. Sends the encrypted device name while the
// backend has not yet accepted a heartbeat (`seenAtMs` 0), the status members unless t is
// before `statusAfterMs`, retries at once without them when they are refused ("devices 400"),
// runs `afterHeartbeat` (the smart timer check) whatever came back, and writes the outcome: a
// revocation ends the account (markRevoked), an accepted heartbeat sets `seenAtMs` = t.
HeartbeatOutcome heartbeatStep(const HttpTransport& http, SharedState& shared, const Account& account,
                               const std::string& deviceId, int64_t t, int64_t seenAtMs,
                               int64_t& statusAfterMs, const std::function<void()>& afterHeartbeat)
    EXCLUDES(shared.mutex);

// The account dropped this computer: deletes account.bin, clears `account` and sets `linkError`
// to "revoked". Only when `revoked` is still the connected account; a verdict about an account
// that was disconnected or replaced meanwhile changes nothing.
void markRevoked(SharedState& shared, const Account& revoked) EXCLUDES(shared.mutex);

// The network side of disconnecting: marks the device row revoked and logs the session out.
// Results are ignored. Called without the lock.
void revokeDevice(const HttpTransport& http, const Account& account, const std::string& deviceId,
                  int64_t nowMs);

}  // namespace lumora
