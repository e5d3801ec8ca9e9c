#include "server.h"
#include "tables.h"

namespace lumora::devserver {

Result<void> Faults::add(const Json& fault) {
  if (!fault.is_object()) return failure("a fault is a JSON object");
  Rule rule;
  rule.kind = stringMember(fault, "kind").value_or("");
  rule.method = stringMember(fault, "method").value_or("");
  rule.path = stringMember(fault, "path").value_or("");
  rule.query = stringMember(fault, "query").value_or("");
  auto times = int64Member(fault, "times");
  if (times && (*times < 0 || *times > 1000000)) return failure("times must be between 0 and 1000000");
  rule.remaining = times ? static_cast<int>(*times) : 1;
  rule.action.kind = rule.kind;
  if (auto status = int64Member(fault, "status")) {
    if (*status < 100 || *status > 599) return failure("status must be between 100 and 599");
    rule.action.status = static_cast<int>(*status);
  } else {
    rule.action.status = rule.kind == "not_json" ? 200 : 500;
  }
  rule.action.body = stringMember(fault, "body").value_or("");
  if (auto delay = int64Member(fault, "delayMs")) {
    if (*delay < 0 || *delay > 600000) return failure("delayMs must be between 0 and 600000");
    rule.action.delayMs = static_cast<int>(*delay);
  } else {
    rule.action.delayMs = 25000;
  }
  if (rule.kind == "schema_variant") {
    rule.variant = stringMember(fault, "variant").value_or("");
    if (!findVariant(rule.variant)) return failure("unknown schema variant \"" + rule.variant + "\"");
  } else if (rule.kind != "status" && rule.kind != "delay" && rule.kind != "drop" &&
             rule.kind != "not_json") {
    return failure("unknown fault kind \"" + rule.kind + "\"");
  }
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
  return {};
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

bool Faults::matches(const Rule& rule, const HttpRequest& request) const {
  if (!rule.method.empty() && rule.method != request.method) return false;
  if (!rule.path.empty() && !request.path.starts_with(rule.path)) return false;
  if (!rule.query.empty() && request.query.find(rule.query) == std::string::npos) return false;
  return true;
}

void Faults::consume(size_t index) {
  if (rules_[index].remaining == 0) return;
  if (--rules_[index].remaining == 0) rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::optional<FaultAction> Faults::takeAction(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].kind == "schema_variant" || !matches(rules_[i], request)) continue;
    FaultAction action = rules_[i].action;
    consume(i);
    return action;
  }
  return std::nullopt;
}

std::set<std::string> Faults::takeVariants(const HttpRequest& request, std::string_view table) {
  std::lock_guard lock(mutex_);
  std::set<std::string> variants;
  for (size_t i = 0; i < rules_.size();) {
    const Rule& rule = rules_[i];
    const SchemaVariant* variant = findVariant(rule.variant);
    if (rule.kind == "schema_variant" && variant && variant->table == table && matches(rule, request)) {
      variants.insert(rule.variant);
      size_t before = rules_.size();
      consume(i);
      if (rules_.size() < before) continue;
    }
    ++i;
  }
  return variants;
}

}  // namespace lumora::devserver
