#include "account/account_upkeep.h"

#include <cmath>
#include <limits>

#include "account/backend_client.h"
#include "account/field_encryption.h"
#include "platform/log.h"
#include "platform/secret_memory.h"

namespace lumora {
namespace {

constexpr int64_t kDefaultTokenLifetimeS = 3600;

std::string stringOr(const Json& body, std::string_view name) {
  return stringMember(body, name).value_or("");
}

// Stores the renewed record if the account renewed is still the connected one. The sealing asks
// the keyring, which may take seconds, so it happens before the lock is taken.
bool storeRenewed(SharedState& shared, const Account& before, const Account& renewed) EXCLUDES(shared.mutex) {
  std::optional<std::string> sealed = sealAccount(renewed);
  MutexLock lock(shared.mutex);
  if (!shared.account || *shared.account != before) return false;
  // A failed write is logged by the store; the renewed account lasts in memory all the same.
  if (sealed) (void)writeSealedAccount(*shared.files, shared.accountPath, *sealed);
  shared.account = renewed;
  return true;
}

}  // namespace

int64_t tokenExpiryMs(const Json& reply, int64_t nowMs) {
  int64_t seconds = kDefaultTokenLifetimeS;
  if (const Json* value = reply.is_object() ? member(reply, "expires_in") : nullptr) {
    if (std::optional<int64_t> whole = asInt64(*value)) {
      seconds = *whole;
    } else if (value->is_number_float()) {
      double number = value->get<double>();
      // 9.2e18 is the last double below 2^63; beyond it the value is out of range.
      if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.2e18)
        seconds = static_cast<int64_t>(number);
    }
  }
  // A lifetime too large to add keeps the token "valid forever" instead of wrapping around.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (seconds > (kMax - (nowMs > 0 ? nowMs : 0)) / 1000) return kMax;
  if (seconds < (kMin - (nowMs < 0 ? nowMs : 0)) / 1000) return kMin;
  return nowMs + seconds * 1000;
}

RefreshResult refreshSession(const HttpTransport& http, SharedState& shared, const Account& snapshot,
                             const Clock& now) {
  if (snapshot.expiresAtMs - now() > kRenewBeforeMs) return {RefreshStatus::kNotDue, snapshot, ""};
  HttpRequest request =
      withJsonBody(authRequest(snapshot.url, snapshot.anonKey, "token?grant_type=refresh_token"),
                   Json{{"refresh_token", snapshot.refreshToken}});
  Result<Reply> reply = readReply(http(request));
  if (!reply) return {RefreshStatus::kFailed, snapshot, reply.error()};
  if (reply->status != 200)
    return {RefreshStatus::kFailed, snapshot, "refresh " + std::to_string(reply->status)};
  Account renewed = snapshot;
  renewed.accessToken = stringOr(reply->body, "access_token");
  renewed.refreshToken = stringOr(reply->body, "refresh_token");
  renewed.expiresAtMs = tokenExpiryMs(reply->body, now());
  if (!storeRenewed(shared, snapshot, renewed)) return {RefreshStatus::kDiscarded, snapshot, ""};
  return {RefreshStatus::kRenewed, renewed, ""};
}

bool isRevokingRefreshError(const std::string& error) {
  return error.size() > 8 && error.starts_with("refresh ") && error[8] == '4';
}

Json deviceStatusMembers(const ActivityReport& activity) {
  bool active = activity.lastActiveMs > 0;
  Json status = Json::object();
  status["last_active_at"] = active ? Json(rfc3339Auto(activity.lastActiveMs)) : Json(nullptr);
  status["active_since"] = active ? Json(rfc3339Auto(activity.activeSinceMs)) : Json(nullptr);
  status["goal_id"] = activity.liveGoalId ? Json(*activity.liveGoalId) : Json(nullptr);
  status["goal_since"] =
      active ? Json(rfc3339Auto(std::max(activity.activeSinceMs, activity.liveGoalSinceMs))) : Json(nullptr);
  status["watching"] = activity.watching;
  return status;
}

Result<bool> sendHeartbeat(const HttpTransport& http, const Account& account, const std::string& deviceId,
                           const std::optional<std::string>& encryptedName, const std::optional<Json>& status,
                           int64_t nowMs) {
  Json body = Json::object();
  body["last_seen_at"] = rfc3339Auto(nowMs);
  if (status) {
    for (auto it = status->begin(); it != status->end(); ++it) body[it.key()] = it.value();
  }
  if (encryptedName) body["name"] = *encryptedName;
  HttpRequest request = withHeader(restRequest(account, "PATCH", "devices?id=eq." + deviceId), "Prefer",
                                   "return=representation");
  Result<Reply> reply = readReply(http(withJsonBody(std::move(request), body)));
  if (!reply) return failure(reply.error());
  if (reply->status == 200) {
    if (!reply->body.is_array() || reply->body.empty()) return true;
    const Json& row = reply->body.front();
    const Json* revokedAt = row.is_object() ? member(row, "revoked_at") : nullptr;
    return revokedAt != nullptr && !revokedAt->is_null();
  }
  if (reply->status == 401) return true;
  return failure("devices " + std::to_string(reply->status));
}

HeartbeatOutcome heartbeatStep(const HttpTransport& http, SharedState& shared, const Account& account,
                               const std::string& deviceId, int64_t t, int64_t seenAtMs,
                               int64_t& statusAfterMs, const std::function<void()>& afterHeartbeat) {
  std::optional<std::string> name;
  if (seenAtMs == 0) {
    if (std::optional<std::vector<uint8_t>> key = decodeAccountKey(account.key)) {
      name = encryptField(*key, deviceName(), deviceNameAssociatedData(deviceId));
      wipeSecret(*key);
    }
  }
  std::optional<Json> status;
  if (t >= statusAfterMs) {
    MutexLock lock(shared.mutex);
    status = deviceStatusMembers(shared.activity);
  }
  Result<bool> revoked = sendHeartbeat(http, account, deviceId, name, status, t);
  if (status && !revoked && revoked.error() == "devices 400") {
    // A backend without the status columns refuses the whole row; the heartbeat itself still
    // matters, so it goes again without them, and they are tried again later.
    statusAfterMs = t + kStatusPauseMs;
    revoked = sendHeartbeat(http, account, deviceId, name, std::nullopt, t);
  }
  if (afterHeartbeat) afterHeartbeat();
  if (!revoked) return HeartbeatOutcome::kFailed;
  if (*revoked) {
    markRevoked(shared, account);
    return HeartbeatOutcome::kRevoked;
  }
  MutexLock lock(shared.mutex);
  if (shared.account && *shared.account == account) shared.seenAtMs = t;
  return HeartbeatOutcome::kAccepted;
}

void markRevoked(SharedState& shared, const Account& revoked) {
  MutexLock lock(shared.mutex);
  if (!shared.account || *shared.account != revoked) return;
  if (Result<void> removed = shared.files->remove(shared.accountPath); !removed)
    writeLog("account: the revoked account stays on disk (" + removed.error() + ")");
  shared.account.reset();
  shared.linkError = "revoked";
}

void revokeDevice(const HttpTransport& http, const Account& account, const std::string& deviceId,
                  int64_t nowMs) {
  (void)http(withJsonBody(restRequest(account, "PATCH", "devices?id=eq." + deviceId),
                          Json{{"revoked_at", rfc3339Auto(nowMs)}}));
  (void)http(
      withBearer(authRequest(account.url, account.anonKey, "logout?scope=local"), account.accessToken));
}

}  // namespace lumora
