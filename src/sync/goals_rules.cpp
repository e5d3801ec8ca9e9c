#include "sync/goals_rules.h"

#include "account/backend_client.h"
#include "account/field_encryption.h"
#include "util/local_time.h"

namespace lumora {
namespace {

constexpr std::string_view kRulesPath = "activity_rules?deleted_at=is.null&select=id,goal_id,kind,pattern";
constexpr std::string_view kGoalsPathLong =
    "goals?deleted_at=is.null&archived_at=is.null&select=id,name,color,kind,sort_order,description&order="
    "sort_order.asc";
constexpr std::string_view kGoalsPathShort =
    "goals?deleted_at=is.null&archived_at=is.null&select=id,name,color,kind,sort_order&order=sort_order.asc";
constexpr std::string_view kDefaultGoalColor = "#808080";

// Goal names and descriptions may come in clear text (made on the site before encryption) or
// as "enc1" texts; only the latter are decrypted.
bool looksEncrypted(const std::string& text) { return text.size() > 4 && text.starts_with(kEncryptedPrefix); }

}  // namespace

std::optional<Json> ruleChangeRow(const RuleChange& change, std::span<const uint8_t> key,
                                  int64_t updatedAtMs) {
  std::optional<std::string> pattern = encryptField(key, change.pattern, ruleAssociatedData(change.id));
  if (!pattern) return std::nullopt;
  const std::string updatedAt = isoTime(updatedAtMs);
  Json row = Json::object();
  row["deleted_at"] = change.removed ? Json(updatedAt) : Json(nullptr);
  row["goal_id"] = change.goalId ? Json(*change.goalId) : Json(nullptr);
  row["id"] = change.id;
  row["kind"] = change.kind;
  row["pattern"] = *pattern;
  row["updated_at"] = updatedAt;
  return row;
}

std::vector<Rule> rulesFromRows(const Json& rows, std::span<const uint8_t> key) {
  std::vector<Rule> rules;
  if (!rows.is_array()) return rules;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    const std::optional<std::string> id = stringMember(row, "id");
    const std::optional<std::string> kindName = stringMember(row, "kind");
    const std::optional<std::string> sealed = stringMember(row, "pattern");
    if (!id || !kindName || !sealed) continue;
    const std::optional<RuleKind> kind = ruleKindFromName(*kindName);
    if (!kind) continue;
    std::optional<std::string> pattern = decryptField(key, *sealed, ruleAssociatedData(*id));
    if (!pattern) continue;
    rules.push_back(Rule{*id, *kind, std::move(*pattern), stringMember(row, "goal_id")});
  }
  return rules;
}

std::vector<Goal> goalsFromRows(const Json& rows, std::span<const uint8_t> key) {
  std::vector<Goal> goals;
  if (!rows.is_array()) return goals;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    if (const std::optional<std::string> kind = stringMember(row, "kind");
        kind && *kind != "time" && *kind != "check") {
      continue;
    }
    const std::optional<std::string> id = stringMember(row, "id");
    if (!id) continue;
    std::string name = stringMember(row, "name").value_or("");
    if (looksEncrypted(name)) {
      std::optional<std::string> plain = decryptField(key, name, goalNameAssociatedData(*id));
      if (!plain) continue;
      name = std::move(*plain);
    }
    std::optional<std::string> description = stringMember(row, "description");
    if (description && looksEncrypted(*description)) {
      description = decryptField(key, *description, goalDescriptionAssociatedData(*id));
    }
    goals.push_back(Goal{*id, std::move(name),
                         stringMember(row, "color").value_or(std::string(kDefaultGoalColor)),
                         std::move(description)});
  }
  return goals;
}

AccountSettings accountSettingsFromRows(const Json& rows) {
  if (!rows.is_array() || rows.empty() || !rows[0].is_object()) return {};
  return AccountSettings{boolMember(rows[0], "recognize"), uint32Member(rows[0], "day_start_hour")};
}

Result<void> uploadRuleChanges(const SyncContext& context, SyncState& sync) {
  for (const RuleChange& change : sync.ruleChanges) {
    std::optional<Json> row = ruleChangeRow(change, context.keyBytes(), systemNowMs());
    if (!row) return failure(std::string(kSealingFailed));
    Result<Json> sent = context.sendRows("POST", "activity_rules?on_conflict=user_id,id",
                                         Json::array({std::move(*row)}), "resolution=merge-duplicates");
    if (!sent) return failure(sent.error());
  }
  sync.ruleChanges.clear();
  return {};
}

Result<std::vector<Rule>> fetchRules(const SyncContext& context) {
  Result<Json> rows = context.getRows(kRulesPath);
  if (!rows) return failure(rows.error());
  return rulesFromRows(*rows, context.keyBytes());
}

Result<std::vector<Goal>> fetchGoals(const SyncContext& context) {
  Result<Json> rows = context.getRows(kGoalsPathLong);
  if (!rows) rows = context.getRows(kGoalsPathShort);
  if (!rows) return failure(rows.error());
  return goalsFromRows(*rows, context.keyBytes());
}

AccountSettings fetchAccountSettings(const SyncContext& context) {
  Result<Json> rows = context.getRows("account_settings?select=*");
  if (!rows) return {};
  return accountSettingsFromRows(*rows);
}

}  // namespace lumora
