#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/records.h"
#include "sync/intervals.h"

namespace lumora {

// A gap of at most this much between the tail session and new work of the same goal is bridged
// by extending the session.
inline constexpr int64_t kSessionBridgeMs = 10000;
// A new session is made only for a free stretch at least this long.
inline constexpr int64_t kShortestSessionMs = 30000;

// One change to the account's sessions: extend the tail session from where this computer left it
// to a new end, or create a session for [from, to).
struct SessionOp {
  enum class Kind { kExtend, kCreate };
  Kind kind = Kind::kCreate;
  std::string sessionId;  // the tail's session, for kExtend
  int64_t from = 0;
  int64_t to = 0;
  bool operator==(const SessionOp&) const = default;
};

// The id of a session this computer creates: stable for a device and a start, so repeating a
// create after a failure changes nothing.
std::string autoSessionId(const std::string& deviceId, int64_t startMs);

// One of the goal's sessions that this device made and nobody deleted.
struct OwnSession {
  std::string id;
  Interval span;
};

// The tail as the backend has it. When a reply is lost after the backend made or extended a
// session, "tail" still points to where this computer was before; the latest of its own sessions
// of the goal that ends after the tail is where its work really left off.
std::optional<TailState> resumeTail(const std::optional<TailState>& tail, const std::vector<OwnSession>& own,
                                    const std::string& goalId);

// What to do so that the goal's sessions cover `interval`, given the goal's existing sessions
// around it (`busy`, sorted by start), the tail session and the latest end of work on another
// goal. Only free stretches of `interval` are covered. A free stretch continues the tail session
// when the tail belongs to the same goal, no other goal's work came after it, and it starts at
// most kSessionBridgeMs after the tail's end with no existing session in between. A gap that
// existing sessions cover is never bridged, even completely: extending across it would make two
// sessions of the goal overlap. Other stretches become new sessions when they last at least
// kShortestSessionMs. A stretch that starts exactly where one of the sessions in `own` ends
// continues that session, since nothing can have come in between: the caller passes this device's
// own sessions of the goal for a video uploaded again while it settles, which so picks up where
// its session stopped even after work on another goal was uploaded meanwhile (or the video's own
// earlier upload counted as such).
std::vector<SessionOp> planSessions(const Interval& interval, const std::vector<Interval>& busy,
                                    const std::optional<TailState>& tail, const std::string& goalId,
                                    int64_t otherGoalEndMs, const std::vector<OwnSession>& own = {});

}  // namespace lumora
