#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/records.h"
#include "sync/intervals.h"
#include "sync/sync_context.h"
#include "util/result.h"

namespace lumora {

// The spans in which the account's other devices recorded work that is not watching, over the
// time of this cycle's watching candidates, sorted by start. Watching on this computer yields
// session time only outside them. Never fails: without an answer the list is empty, and no
// request is made when no candidate is watching.
std::vector<Interval> busyElsewhere(const SyncContext& context, const std::vector<Segment>& candidates);

// The stretches of an uploaded segment that its goal's sessions should cover: the whole segment,
// or for a watching segment what lies up to kWatchingSettleMs before the cycle and outside
// `elsewhere`.
std::vector<Interval> sessionIntervals(const Segment& segment, const std::vector<Interval>& elsewhere,
                                       int64_t nowMs);

// Makes sure the account has sessions of `goalId` covering the uploaded segment, extending the
// tail session or creating new ones, and keeps "tail" and "otherGoalEndMs" of `sync` up to date.
// Session work is done only for a goal among `goals`. The first failed request ends the work
// with its error; what was done before stays recorded in "tail".
Result<void> updateSessions(const SyncContext& context, const Segment& segment, const std::string& goalId,
                            const std::vector<Goal>& goals, const std::vector<Interval>& elsewhere,
                            SyncState& sync);

}  // namespace lumora
