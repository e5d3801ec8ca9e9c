#include "sync/session_plan.h"

#include <algorithm>

namespace lumora {

std::string autoSessionId(const std::string& deviceId, int64_t startMs) {
  return "auto-" + deviceId + "-" + std::to_string(startMs);
}

std::optional<TailState> resumeTail(const std::optional<TailState>& tail, const std::vector<OwnSession>& own,
                                    const std::string& goalId) {
  const OwnSession* latest = nullptr;
  for (const OwnSession& session : own) {
    if (!latest || session.span.end > latest->span.end) latest = &session;
  }
  if (!latest || (tail && latest->span.end <= tail->endMs)) return tail;
  return TailState{latest->id, goalId, latest->span.end};
}

std::vector<SessionOp> planSessions(const Interval& interval, const std::vector<Interval>& busy,
                                    const std::optional<TailState>& tail, const std::string& goalId,
                                    int64_t otherGoalEndMs, const std::vector<OwnSession>& own) {
  bool sameGoal = tail && tail->goalId == goalId;
  int64_t tailEnd = tail ? tail->endMs : 0;
  const bool interrupted = tail && tailEnd < otherGoalEndMs;

  std::vector<SessionOp> ops;
  for (const Interval& piece : subtractIntervals(interval, busy)) {
    const Interval gap{tailEnd, piece.start};
    const bool gapIsFree =
        std::none_of(busy.begin(), busy.end(), [&](const Interval& b) { return overlaps(b, gap); });
    if (tail && sameGoal && !interrupted && tailEnd <= piece.start &&
        piece.start - tailEnd <= kSessionBridgeMs && gapIsFree) {
      ops.push_back({SessionOp::Kind::kExtend, tail->sessionId, tailEnd, piece.end});
      tailEnd = piece.end;
      sameGoal = true;
    } else if (const auto continued = std::find_if(
                   own.begin(), own.end(), [&](const OwnSession& s) { return s.span.end == piece.start; });
               continued != own.end()) {
      ops.push_back({SessionOp::Kind::kExtend, continued->id, piece.start, piece.end});
    } else if (piece.end - piece.start >= kShortestSessionMs) {
      ops.push_back({SessionOp::Kind::kCreate, "", piece.start, piece.end});
    }
  }
  return ops;
}

}  // namespace lumora
