// Query strings of the stand-in's table interface, as any client may send them. Percent escapes
// are exactly two hexadecimal digits; and whatever parses writes back, escaped as a client
// would, to a query string that parses to the same query.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "fuzz/common/fuzz_input.h"
#include "rest_query.h"

namespace {

using namespace lumora::devserver;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The decoding a strict reader must give, or nothing for a bad escape.
std::optional<std::string> expectedDecoding(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else if (i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string escaped(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-' || c == ',' || c == '(' || c == ')') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string operatorText(const Condition& condition) {
  switch (condition.op) {
    case FilterOp::kEq:
      return "eq." + condition.value;
    case FilterOp::kNeq:
      return "neq." + condition.value;
    case FilterOp::kLt:
      return "lt." + condition.value;
    case FilterOp::kGt:
      return "gt." + condition.value;
    case FilterOp::kIsNull:
      return "is.null";
  }
  std::abort();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

// The query string a client would send for `query`.
std::string written(const RestQuery& query) {
  std::string out;
  auto add = [&](std::string_view key, std::string_view value) {
    out += (out.empty() ? "" : "&") + escaped(key) + "=" + escaped(value);
  };
  for (const auto& filter : query.filters) {
    if (const Condition* condition = std::get_if<Condition>(&filter)) {
      add(condition->column, operatorText(*condition));
      continue;
    }
    std::string group = "(";
    for (const Condition& condition : std::get<AnyOf>(filter).conditions) {
      std::string quoted = "\"";
      for (char c : condition.column + "." + operatorText(condition)) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      group += (group.size() > 1 ? "," : "") + quoted + "\"";
    }
    add("or", group + ")");
  }
  if (!query.select.empty()) add("select", joined(query.select));
  std::string order;
  for (const OrderTerm& term : query.order)
    order += (order.empty() ? "" : ",") + term.column + (term.descending ? ".desc" : ".asc");
  if (!query.order.empty()) add("order", order);
  if (query.limit) add("limit", std::to_string(*query.limit));
  if (!query.onConflict.empty()) add("on_conflict", joined(query.onConflict));
  return out;
}

bool same(const Condition& a, const Condition& b) {
  return a.column == b.column && a.op == b.op && (a.op == FilterOp::kIsNull || a.value == b.value);
}

bool same(const RestQuery& a, const RestQuery& b) {
  if (a.filters.size() != b.filters.size() || a.select != b.select || a.limit != b.limit ||
      a.onConflict != b.onConflict || a.order.size() != b.order.size())
    return false;
  for (std::size_t i = 0; i < a.order.size(); ++i) {
    if (a.order[i].column != b.order[i].column || a.order[i].descending != b.order[i].descending)
      return false;
  }
  for (std::size_t i = 0; i < a.filters.size(); ++i) {
    if (a.filters[i].index() != b.filters[i].index()) return false;
    if (const Condition* condition = std::get_if<Condition>(&a.filters[i])) {
      if (!same(*condition, std::get<Condition>(b.filters[i]))) return false;
      continue;
    }
    const auto& left = std::get<AnyOf>(a.filters[i]).conditions;
    const auto& right = std::get<AnyOf>(b.filters[i]).conditions;
    if (left.size() != right.size()) return false;
    for (std::size_t j = 0; j < left.size(); ++j) {
      if (!same(left[j], right[j])) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lumora::fuzz::textOf(data, size);
  lumora::Result<std::string> decoded = decodeQueryComponent(text);
  std::optional<std::string> expected = expectedDecoding(text);
  if (decoded.has_value() != expected.has_value() || (decoded && *decoded != *expected)) std::abort();

  lumora::Result<RestQuery> query = parseRestQuery(text);
  if (!query) return 0;
  lumora::Result<RestQuery> again = parseRestQuery(written(*query));
  if (!again || !same(*query, *again)) std::abort();
  return 0;
}
