#include "sync/smart_timer.h"

#include "account/backend_client.h"

namespace lumora {

Result<std::optional<RunningTimer>> checkSmartTimer(const HttpTransport& http, const Account& account) {
  Result<Json> running =
      getJson(http, restRequest(account, "GET",
                                "sessions?source=eq.timer&ended_at=is.null&deleted_at=is.null&"
                                "select=goal_id,started_at&order=started_at.desc"
                                "&limit=1"));
  if (!running) return failure(running.error());
  if (!running->is_array() || running->empty() || !(*running)[0].is_object())
    return std::optional<RunningTimer>();
  const Json& row = (*running)[0];
  const std::optional<std::string> goalId = stringMember(row, "goal_id");
  const std::optional<int64_t> startMs = parseTime(row.value("started_at", Json()));
  if (!goalId || !startMs) return std::optional<RunningTimer>();

  // A goal whose smart timer cannot be read still counts: only an explicit false switches it off.
  Result<Json> goal = getJson(
      http, restRequest(account, "GET", "goals?id=eq." + queryValue(*goalId) + "&select=smart_timer"));
  if (goal && goal->is_array() && !goal->empty() && (*goal)[0].is_object()) {
    const Json* flag = member((*goal)[0], "smart_timer");
    if (flag && flag->is_boolean() && !flag->get<bool>()) return std::optional<RunningTimer>();
  }
  return RunningTimer{*goalId, *startMs};
}

}  // namespace lumora
