#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "store/records.h"
#include "sync/sync_context.h"
#include "util/json.h"
#include "util/result.h"

namespace lumora {

// The account-wide settings the program follows; each absent when the account gave no usable
// value.
struct AccountSettings {
  std::optional<bool> recognize;
  std::optional<uint32_t> dayStartHour;
};

// The "activity_rules" row for one queued edit, its pattern encrypted for the rule's id; nothing
// when the pattern cannot be sealed.
std::optional<Json> ruleChangeRow(const RuleChange& change, std::span<const uint8_t> key,
                                  int64_t updatedAtMs);
// Rules from the rows of "activity_rules": rows without a string id, with a kind that is not
// exactly one of the five names, or with a pattern that does not decrypt for their id are
// skipped. Anything but an array gives no rules.
std::vector<Rule> rulesFromRows(const Json& rows, std::span<const uint8_t> key);
// Goals from the rows of "goals", in their order: only time and check goals (or rows without a
// kind), names and descriptions decrypted when they are "enc1" texts. A name that does not
// decrypt drops the goal; a description that does not decrypt is left out.
std::vector<Goal> goalsFromRows(const Json& rows, std::span<const uint8_t> key);
// The settings from the first row of "account_settings".
AccountSettings accountSettingsFromRows(const Json& rows);

// Uploads the queued rule changes in order and empties the queue once all went through. On a
// failure the queue is kept whole: the upserts make sending the first ones again harmless.
Result<void> uploadRuleChanges(const SyncContext& context, SyncState& sync);
Result<std::vector<Rule>> fetchRules(const SyncContext& context);
// Asks with the description column first and, when that fails for any reason, without it, so
// that a backend that lacks the column still gives the goals.
Result<std::vector<Goal>> fetchGoals(const SyncContext& context);
// Never fails: a failed request gives absent values.
AccountSettings fetchAccountSettings(const SyncContext& context);

}  // namespace lumora
