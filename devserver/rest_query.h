#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace lumora::devserver {

enum class FilterOp { kEq, kNeq, kLt, kGt, kIsNull };

// column=op.value, or one member of an or=(...) group.
struct Condition {
  std::string column;
  FilterOp op = FilterOp::kEq;
  std::string value;  // unused for kIsNull
};

// or=(a,b,...): true when any of its conditions holds.
struct AnyOf {
  std::vector<Condition> conditions;
};

struct OrderTerm {
  std::string column;
  bool descending = false;
};

// The query string of a table request, parsed but not yet checked against a table.
struct RestQuery {
  std::vector<std::variant<Condition, AnyOf>> filters;  // all must hold
  std::vector<std::string> select;                      // empty: every column
  std::vector<OrderTerm> order;
  std::optional<int64_t> limit;
  std::vector<std::string> onConflict;
};

// Percent-decoding of a query component; "+" stands for a space. Bad escapes are an error.
Result<std::string> decodeQueryComponent(std::string_view text);

// Parses the raw query string (without "?"). The grammar is strict: an operator other than
// eq, neq, lt, gt and is.null, a malformed group, a repeated select, order, limit or
// on_conflict, or a name that is not a plain lower-case identifier is an error.
Result<RestQuery> parseRestQuery(std::string_view rawQuery);

}  // namespace lumora::devserver
