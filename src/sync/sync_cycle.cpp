#include "sync/sync_cycle.h"

#include <algorithm>

#include "account/field_encryption.h"
#include "goals/memo_keys.h"
#include "goals/rule_match.h"
#include "sync/activity_upload.h"
#include "sync/goals_rules.h"
#include "sync/recognition.h"
#include "sync/sessions.h"

namespace lumora {
namespace {

// The goal an uploaded segment counts for: its rule's goal, or with recognition on and no rule,
// the remembered answer when it names one of the account's goals. Using a memo keeps it alive.
std::optional<std::string> attributeGoal(const Segment& segment, const std::vector<Rule>& rules,
                                         const std::vector<Goal>& goals, bool recognize, SyncState& sync,
                                         int64_t nowMs) {
  if (const std::optional<Rule> rule = matchRule(segment, rules)) return rule->goalId;
  if (!recognize) return std::nullopt;
  const std::optional<std::string> key = findMemo(segment, sync.guesses);
  if (!key) return std::nullopt;
  Memo& memo = sync.guesses.at(*key);
  memo.atMs = nowMs;
  const bool known =
      std::any_of(goals.begin(), goals.end(), [&](const Goal& g) { return g.id == memo.answer; });
  return known ? std::optional(memo.answer) : std::nullopt;
}

}  // namespace

Result<CycleResult> syncCycleWith(const Account& account, const std::string& deviceId,
                                  const std::vector<Segment>& segments, SyncState& sync, int64_t nowMs,
                                  bool recognizePrev, const CycleOptions& options) {
  std::optional<std::vector<uint8_t>> key = decodeAccountKey(account.key);
  if (!key) return failure("no key");
  const SyncContext context{account,           std::move(*key), deviceId, nowMs, options.connection,
                            options.transport, options.files};

  if (Result<void> sent = uploadRuleChanges(context, sync); !sent) return failure(sent.error());
  Result<std::vector<Rule>> rules = fetchRules(context);
  if (!rules) return failure(rules.error());
  Result<std::vector<Goal>> goals = fetchGoals(context);
  if (!goals) return failure(goals.error());
  const AccountSettings settings = fetchAccountSettings(context);
  const bool recognize = settings.recognize.value_or(recognizePrev);

  if (Result<void> deleted = sendDeletions(context, sync); !deleted) return failure(deleted.error());

  std::vector<Segment> candidates;
  for (const Segment& segment : segments) {
    if (needsUpload(sync.sent, segment)) candidates.push_back(segment);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Segment& a, const Segment& b) { return a.startMs < b.startMs; });

  if (recognize) recognizeCandidates(context, candidates, *rules, *goals, sync.guesses);
  const std::vector<Interval> elsewhere = busyElsewhere(context, candidates);

  for (const Segment& segment : candidates) {
    const std::optional<std::string> goalId = attributeGoal(segment, *rules, *goals, recognize, sync, nowMs);
    if (Result<void> uploaded = uploadActivity(context, segment, goalId); !uploaded) {
      return failure(uploaded.error());
    }
    if (goalId) {
      if (Result<void> covered = updateSessions(context, segment, *goalId, *goals, elsewhere, sync);
          !covered) {
        return failure(covered.error());
      }
    }
    recordSent(sync, segment, nowMs);
  }
  pruneSent(sync, segments, nowMs);

  return CycleResult{std::move(*rules), std::move(*goals), settings.dayStartHour, settings.recognize};
}

Result<CycleResult> syncCycle(const HttpTransport& http, const Account& account, const std::string& deviceId,
                              const std::vector<Segment>& segments, SyncState& sync, int64_t nowMs,
                              bool recognizePrev) {
  return syncCycleWith(account, deviceId, segments, sync, nowMs, recognizePrev,
                       CycleOptions{HttpRequest::Connection::kReuse, http});
}

}  // namespace lumora
