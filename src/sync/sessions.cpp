#include "sync/sessions.h"

#include <algorithm>

#include "account/backend_client.h"
#include "account/field_encryption.h"
#include "naming/title_rules.h"
#include "sync/activity_upload.h"
#include "sync/session_plan.h"

namespace lumora {
namespace {

// Sessions that end this shortly before a stretch are read too, so that the gap to the tail
// session can be checked for other sessions.
constexpr int64_t kLookBehindMs = kSessionBridgeMs;

void sortByStart(std::vector<Interval>& intervals) {
  std::sort(intervals.begin(), intervals.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
}

struct ExistingSessions {
  std::vector<Interval> busy;   // sorted by start
  std::vector<OwnSession> own;  // this device's live sessions among them
};

// The goal's sessions around `span`. A session the user deleted still counts when it was made by
// a device, so that time the user took away is not given back.
Result<ExistingSessions> existingSessions(const SyncContext& context, const std::string& goalId,
                                          const Interval& span) {
  const std::string path = "sessions?goal_id=eq." + queryValue(goalId) + "&started_at=lt." +
                           queryValue(isoTime(span.end)) + "&or=(ended_at.is.null,ended_at.gt." +
                           queryValue(isoTime(span.start - kLookBehindMs)) +
                           ")&select=id,started_at,ended_at,deleted_at,source";
  Result<Json> rows = context.getRows(path);
  if (!rows) return failure(rows.error());
  ExistingSessions sessions;
  if (!rows->is_array()) return sessions;
  const std::string ownPrefix = "auto-" + context.deviceId + "-";
  for (const Json& row : *rows) {
    if (!row.is_object()) continue;
    const Json* deletedAt = member(row, "deleted_at");
    const bool live = deletedAt == nullptr || deletedAt->is_null();
    const std::optional<std::string> source = stringMember(row, "source");
    if (!live && source != "auto") continue;
    const std::optional<int64_t> start = parseTime(row.value("started_at", Json()));
    const Json* endedAt = member(row, "ended_at");
    const std::optional<int64_t> end = endedAt == nullptr || endedAt->is_null()
                                           ? std::optional<int64_t>(context.nowMs)
                                           : parseTime(*endedAt);
    if (!start || !end) continue;
    sessions.busy.push_back({*start, *end});
    const std::optional<std::string> id = stringMember(row, "id");
    if (live && source == "auto" && id && id->starts_with(ownPrefix) && endedAt && !endedAt->is_null()) {
      sessions.own.push_back({*id, {*start, *end}});
    }
  }
  sortByStart(sessions.busy);
  return sessions;
}

Result<void> createSession(const SyncContext& context, const std::string& goalId, int64_t from, int64_t to,
                           SyncState& sync) {
  const std::string id = autoSessionId(context.deviceId, from);
  Json row = Json::object();
  row["ended_at"] = isoTime(to);
  row["goal_id"] = goalId;
  row["id"] = id;
  row["source"] = "auto";
  row["started_at"] = isoTime(from);
  row["updated_at"] = isoTime(context.nowMs);
  Result<Json> sent = context.sendRows("POST", "sessions?on_conflict=user_id,id",
                                       Json::array({std::move(row)}), "resolution=ignore-duplicates");
  if (!sent) return failure(sent.error());
  sync.tail = TailState{id, goalId, to};
  return {};
}

Result<void> extendSession(const SyncContext& context, const std::string& goalId, const SessionOp& op,
                           SyncState& sync) {
  // The guard makes the change only while the session still ends where this computer left it
  // and nobody deleted it; otherwise the reply is empty and the stretch gets its own session.
  const std::string path = "sessions?id=eq." + queryValue(op.sessionId) + "&ended_at=eq." +
                           queryValue(isoTime(op.from)) + "&deleted_at=is.null";
  const Json body = {{"ended_at", isoTime(op.to)}, {"updated_at", isoTime(context.nowMs)}};
  Result<Json> changed = context.sendRows("PATCH", path, body, "return=representation");
  if (!changed) return failure(changed.error());
  if (changed->is_array() && !changed->empty()) {
    sync.tail = TailState{op.sessionId, goalId, op.to};
    return {};
  }
  if (op.to - op.from >= kShortestSessionMs) return createSession(context, goalId, op.from, op.to, sync);
  return {};
}

}  // namespace

std::vector<Interval> busyElsewhere(const SyncContext& context, const std::vector<Segment>& candidates) {
  int64_t earliest = 0;
  int64_t latest = 0;
  bool any = false;
  for (const Segment& s : candidates) {
    if (!isWatching(s.app, s.site)) continue;
    earliest = any ? std::min(earliest, s.startMs) : s.startMs;
    latest = any ? std::max(latest, s.endMs) : s.endMs;
    any = true;
  }
  std::vector<Interval> busy;
  if (!any) return busy;
  const std::string path = "activity?device_id=neq." + queryValue(context.deviceId) +
                           "&deleted_at=is.null&started_at=lt." + queryValue(isoTime(latest)) +
                           "&ended_at=gt." + queryValue(isoTime(earliest)) +
                           "&select=id,started_at,ended_at,app,site";
  Result<Json> rows = context.getRows(path);
  if (!rows || !rows->is_array()) return busy;
  for (const Json& row : *rows) {
    if (!row.is_object()) continue;
    const std::optional<std::string> id = stringMember(row, "id");
    const std::optional<std::string> sealedApp = stringMember(row, "app");
    if (!id || !sealedApp) continue;
    const std::optional<std::string> app =
        decryptField(context.keyBytes(), *sealedApp, activityAssociatedData(*id, "app"));
    if (!app) continue;
    std::optional<std::string> site;
    if (const std::optional<std::string> sealedSite = stringMember(row, "site")) {
      site = decryptField(context.keyBytes(), *sealedSite, activityAssociatedData(*id, "site"));
    }
    if (isWatching(*app, site)) continue;
    const std::optional<int64_t> start = parseTime(row.value("started_at", Json()));
    const std::optional<int64_t> end = parseTime(row.value("ended_at", Json()));
    if (!start || !end) continue;
    busy.push_back({*start, *end});
  }
  sortByStart(busy);
  return busy;
}

std::vector<Interval> sessionIntervals(const Segment& segment, const std::vector<Interval>& elsewhere,
                                       int64_t nowMs) {
  if (!isWatching(segment.app, segment.site)) return {{segment.startMs, segment.endMs}};
  const int64_t cut = std::min(segment.endMs, nowMs - kWatchingSettleMs);
  if (segment.startMs >= cut) return {};
  return subtractIntervals({segment.startMs, cut}, elsewhere);
}

Result<void> updateSessions(const SyncContext& context, const Segment& segment, const std::string& goalId,
                            const std::vector<Goal>& goals, const std::vector<Interval>& elsewhere,
                            SyncState& sync) {
  const bool known = std::any_of(goals.begin(), goals.end(), [&](const Goal& g) { return g.id == goalId; });
  if (known) {
    // A video's time reaches its session only once it has settled, so work on another goal that
    // came after the video may be uploaded before the video's last stretches are: those stretches
    // then continue the video's own session where it stopped, which the tail rules alone would
    // read as an interruption (and split the session, or drop a stretch shorter than a session).
    // Other work reaches its session as it happens and follows the tail rules alone.
    const bool watching = isWatching(segment.app, segment.site);
    for (const Interval& span : sessionIntervals(segment, elsewhere, context.nowMs)) {
      Result<ExistingSessions> existing = existingSessions(context, goalId, span);
      if (!existing) return failure(existing.error());
      sync.tail = resumeTail(sync.tail, existing->own, goalId);
      const std::vector<OwnSession> continuable = watching ? existing->own : std::vector<OwnSession>{};
      for (const SessionOp& op :
           planSessions(span, existing->busy, sync.tail, goalId, sync.otherGoalEndMs, continuable)) {
        Result<void> done = op.kind == SessionOp::Kind::kCreate
                                ? createSession(context, goalId, op.from, op.to, sync)
                                : extendSession(context, goalId, op, sync);
        if (!done) return done;
      }
    }
  }
  if (sync.tail && sync.tail->goalId != goalId)
    sync.otherGoalEndMs = std::max(sync.otherGoalEndMs, segment.endMs);
  return {};
}

}  // namespace lumora
