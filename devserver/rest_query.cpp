#include "rest_query.h"

#include <cctype>
#include <charconv>

namespace lumora::devserver {

namespace {

bool isIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (!(name[0] >= 'a' && name[0] <= 'z') && name[0] != '_') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

Result<std::vector<std::string>> identifierList(std::string_view text, std::string_view what) {
  std::vector<std::string> names;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view name =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!isIdentifier(name))
      return failure("malformed " + std::string(what) + ": \"" + std::string(text) + "\"");
    names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

// "op.value" after the column and its "=" (or its "." inside a group).
Result<Condition> parseOperator(std::string column, std::string_view text) {
  Condition condition;
  condition.column = std::move(column);
  size_t dot = text.find('.');
  std::string_view op = text.substr(0, dot);
  std::string_view value = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (dot == std::string_view::npos) return failure("missing operator in \"" + std::string(text) + "\"");
  if (op == "eq") {
    condition.op = FilterOp::kEq;
  } else if (op == "neq") {
    condition.op = FilterOp::kNeq;
  } else if (op == "lt") {
    condition.op = FilterOp::kLt;
  } else if (op == "gt") {
    condition.op = FilterOp::kGt;
  } else if (op == "is") {
    if (value != "null") return failure("unsupported value for is: \"" + std::string(value) + "\"");
    condition.op = FilterOp::kIsNull;
    return condition;
  } else {
    return failure("unknown operator \"" + std::string(op) + "\"");
  }
  condition.value = std::string(value);
  return condition;
}

// Splits the inside of or=(...) at the commas that are not inside a double-quoted value.
Result<AnyOf> parseGroup(std::string_view text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    return failure("malformed or group \"" + std::string(text) + "\"");
  }
  text = text.substr(1, text.size() - 2);
  AnyOf group;
  std::string current;
  bool inQuotes = false;
  auto finish = [&]() -> Result<void> {
    size_t dot = current.find('.');
    if (dot == std::string::npos) return failure("malformed condition \"" + current + "\" in or group");
    std::string column = current.substr(0, dot);
    if (!isIdentifier(column)) return failure("malformed column \"" + column + "\" in or group");
    auto condition = parseOperator(column, std::string_view(current).substr(dot + 1));
    if (!condition) return failure(condition.error());
    group.conditions.push_back(std::move(*condition));
    current.clear();
    return {};
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inQuotes) {
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == '"') {
        inQuotes = false;
      } else {
        current += c;
      }
    } else if (c == '"') {
      inQuotes = true;
    } else if (c == ',') {
      if (auto done = finish(); !done) return failure(done.error());
    } else if (c == '(' || c == ')') {
      return failure("nested groups are not supported");
    } else {
      current += c;
    }
  }
  if (inQuotes) return failure("unterminated quote in or group");
  if (auto done = finish(); !done) return failure(done.error());
  return group;
}

}  // namespace

Result<std::string> decodeQueryComponent(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return failure("bad percent escape");
      // from_chars would take a sign ("%-1"); an escape is exactly two hexadecimal digits.
      if (!std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return failure("bad percent escape");
      }
      int value = 0;
      auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (error != std::errc() || end != text.data() + i + 3) return failure("bad percent escape");
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Result<RestQuery> parseRestQuery(std::string_view rawQuery) {
  RestQuery query;
  bool haveSelect = false;
  bool haveOrder = false;
  bool haveConflict = false;
  size_t start = 0;
  while (start <= rawQuery.size() && !rawQuery.empty()) {
    size_t amp = rawQuery.find('&', start);
    std::string_view pair =
        rawQuery.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    start = amp == std::string_view::npos ? rawQuery.size() + 1 : amp + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return failure("malformed query part \"" + std::string(pair) + "\"");
    auto key = decodeQueryComponent(pair.substr(0, eq));
    auto value = decodeQueryComponent(pair.substr(eq + 1));
    if (!key) return failure(key.error());
    if (!value) return failure(value.error());
    if (*key == "select") {
      if (haveSelect) return failure("select given twice");
      haveSelect = true;
      if (*value == "*") continue;
      auto names = identifierList(*value, "select");
      if (!names) return failure(names.error());
      query.select = std::move(*names);
    } else if (*key == "order") {
      if (haveOrder) return failure("order given twice");
      haveOrder = true;
      size_t termStart = 0;
      std::string_view text = *value;
      while (true) {
        size_t comma = text.find(',', termStart);
        std::string_view term = text.substr(
            termStart, comma == std::string_view::npos ? std::string_view::npos : comma - termStart);
        OrderTerm order;
        size_t dot = term.find('.');
        std::string_view column = term.substr(0, dot);
        std::string_view direction = dot == std::string_view::npos ? "asc" : term.substr(dot + 1);
        if (!isIdentifier(column) || (direction != "asc" && direction != "desc")) {
          return failure("malformed order \"" + *value + "\"");
        }
        order.column = std::string(column);
        order.descending = direction == "desc";
        query.order.push_back(std::move(order));
        if (comma == std::string_view::npos) break;
        termStart = comma + 1;
      }
    } else if (*key == "limit") {
      if (query.limit) return failure("limit given twice");
      int64_t limit = 0;
      auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), limit);
      if (value->empty() || error != std::errc() || end != value->data() + value->size() || limit < 0) {
        return failure("malformed limit \"" + *value + "\"");
      }
      query.limit = limit;
    } else if (*key == "on_conflict") {
      if (haveConflict) return failure("on_conflict given twice");
      haveConflict = true;
      auto names = identifierList(*value, "on_conflict");
      if (!names) return failure(names.error());
      query.onConflict = std::move(*names);
    } else if (*key == "or") {
      auto group = parseGroup(*value);
      if (!group) return failure(group.error());
      query.filters.emplace_back(std::move(*group));
    } else {
      if (!isIdentifier(*key)) return failure("malformed column \"" + *key + "\"");
      auto condition = parseOperator(*key, *value);
      if (!condition) return failure(condition.error());
      query.filters.emplace_back(std::move(*condition));
    }
  }
  return query;
}

}  // namespace lumora::devserver
