#include "contract.h"

#include <algorithm>
#include <vector>

#include "util/text.h"

namespace lumora::devserver {

namespace {

// Deeper than anything the program sends (a recognition request nests four levels).
constexpr int kMaxDepth = 16;

bool digitsAt(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(pos),
                     text.begin() + static_cast<std::ptrdiff_t>(pos + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

int twoDigits(std::string_view text, std::size_t pos) {
  return (text[pos] - '0') * 10 + (text[pos + 1] - '0');
}

// "2023-11-14T22:13:20" with the fields in range; whether the day exists in its month is left to
// the database, which refuses it as well.
bool dateAndTime(std::string_view text) {
  if (text.size() < 19 || !digitsAt(text, 0, 4) || text[4] != '-' || !digitsAt(text, 5, 2) ||
      text[7] != '-' || !digitsAt(text, 8, 2) || text[10] != 'T' || !digitsAt(text, 11, 2) ||
      text[13] != ':' || !digitsAt(text, 14, 2) || text[16] != ':' || !digitsAt(text, 17, 2)) {
    return false;
  }
  int month = twoDigits(text, 5);
  int day = twoDigits(text, 8);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && twoDigits(text, 11) <= 23 &&
         twoDigits(text, 14) <= 59 && twoDigits(text, 17) <= 59;
}

// Every object of the value has its members in ascending order, and no text holds NUL. The
// depth is bounded by parseBoundedJson, so the recursion is too.
Result<void> checkNode(const Json& value) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
      return failure("a text holds the character NUL (\\u0000)");
    }
    return {};
  }
  if (value.is_array()) {
    for (const Json& element : value) {
      if (auto checked = checkNode(element); !checked) return checked;
    }
    return {};
  }
  if (!value.is_object()) return {};
  const std::string* previous = nullptr;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& name = it.key();
    if (name.find('\0') != std::string::npos) return failure("a member name holds the character NUL");
    if (previous && !(*previous < name)) {
      return failure("the members of an object are not in ascending order of name (\"" + name +
                     "\" after \"" + *previous + "\")");
    }
    previous = &name;
    if (auto checked = checkNode(it.value()); !checked) return checked;
  }
  return {};
}

// One member of a write: whether it may be null, and whether it names what the user does and
// so must be sealed.
struct Member {
  std::string_view name;
  bool nullable = false;
  bool sealed = false;
};

Result<void> checkMembers(const Json& row, const std::vector<Member>& required,
                          const std::vector<Member>& optional, std::string_view what) {
  if (!row.is_object()) return failure(std::string(what) + " must be a JSON object");
  auto known = [&](std::string_view name) -> const Member* {
    for (const auto* list : {&required, &optional}) {
      for (const Member& member : *list) {
        if (member.name == name) return &member;
      }
    }
    return nullptr;
  };
  for (const Member& member : required) {
    if (!row.contains(member.name)) {
      return failure(std::string(what) + " lacks the member \"" + std::string(member.name) + "\"");
    }
  }
  for (auto it = row.begin(); it != row.end(); ++it) {
    const Member* member = known(it.key());
    if (!member)
      return failure(std::string(what) + " has the member \"" + it.key() + "\", which is never sent");
    if (it.value().is_null()) {
      if (!member->nullable) {
        return failure(std::string(what) + ": \"" + it.key() + "\" must not be null");
      }
      continue;
    }
    if (member->sealed &&
        !(it.value().is_string() && it.value().get_ref<const std::string&>().starts_with("enc1:"))) {
      return failure(std::string(what) + ": \"" + it.key() + "\" leaves the computer only as an enc1 text");
    }
  }
  return {};
}

const Condition* topCondition(const RestQuery& query, std::string_view column, FilterOp op) {
  for (const auto& filter : query.filters) {
    const Condition* condition = std::get_if<Condition>(&filter);
    if (condition && condition->column == column && condition->op == op) return condition;
  }
  return nullptr;
}

Result<void> checkPost(const TableWrite& write) {
  struct Upsert {
    std::string_view table;
    bool merge;
    std::vector<Member> members;
    std::vector<Member> optional;
  };
  static const std::vector<Upsert> upserts = {
      {"activity",
       true,
       {{"app", false, true},
        {"deleted_at", true},
        {"device_id"},
        {"ended_at"},
        {"goal_id", true},
        {"id"},
        {"page", true, true},
        {"site", true, true},
        {"started_at"},
        {"title", true, true},
        {"updated_at"}},
       {{"channel", false, true}}},
      {"activity_rules",
       true,
       {{"deleted_at", true}, {"goal_id", true}, {"id"}, {"kind"}, {"pattern", false, true}, {"updated_at"}},
       {}},
      {"sessions",
       false,
       {{"ended_at"}, {"goal_id"}, {"id"}, {"source"}, {"started_at"}, {"updated_at"}},
       {}},
  };
  const Upsert* upsert = nullptr;
  for (const Upsert& candidate : upserts) {
    if (candidate.table == write.table) upsert = &candidate;
  }
  if (!upsert) return failure("rows are never added to \"" + std::string(write.table) + "\"");
  if (write.query.onConflict != std::vector<std::string>{"user_id", "id"}) {
    return failure("rows are added as upserts with on_conflict=user_id,id");
  }
  if (upsert->merge && !(write.mergeDuplicates && !write.ignoreDuplicates)) {
    return failure("rows of \"" + std::string(write.table) +
                   "\" are upserted with Prefer: resolution=merge-duplicates");
  }
  if (!upsert->merge && !(write.ignoreDuplicates && !write.mergeDuplicates)) {
    return failure("rows of \"" + std::string(write.table) +
                   "\" are added with Prefer: resolution=ignore-duplicates");
  }
  if (!write.body.is_array() || write.body.size() != 1)
    return failure("the body is a JSON array of exactly one row");
  const Json& row = write.body[0];
  std::string what = "a row of \"" + std::string(write.table) + "\"";
  if (auto checked = checkMembers(row, upsert->members, upsert->optional, what); !checked) return checked;
  if (write.table == "activity" && !row["deleted_at"].is_null()) {
    return failure(what + ": \"deleted_at\" is null when a row is uploaded");
  }
  if (write.table == "sessions" && row["source"] != "auto") return failure(what + ": \"source\" is \"auto\"");
  if (write.table == "activity_rules") {
    static const std::vector<std::string> kinds = {"app", "site", "page", "channel", "title"};
    if (!row["kind"].is_string() || std::ranges::find(kinds, row["kind"].get<std::string>()) == kinds.end()) {
      return failure(what + ": \"kind\" is one of app, site, page, channel and title");
    }
  }
  return {};
}

Result<void> checkPatch(const TableWrite& write) {
  const std::string what = "a change of \"" + std::string(write.table) + "\"";
  if (!write.query.onConflict.empty() || !write.query.order.empty() || write.query.limit) {
    return failure("on_conflict, order and limit are not sent with PATCH");
  }
  if (!topCondition(write.query, "id", FilterOp::kEq)) {
    return failure("every change names its row with id=eq.");
  }
  if (write.table == "activity") {
    return checkMembers(write.body, {{"deleted_at"}, {"updated_at"}}, {}, what);
  }
  if (write.table == "sessions") {
    // The extension is guarded: it applies only while the session still ends where the device
    // left it and nobody deleted it.
    if (!topCondition(write.query, "ended_at", FilterOp::kEq) ||
        !topCondition(write.query, "deleted_at", FilterOp::kIsNull)) {
      return failure("a session is extended only with the guard ended_at=eq. and deleted_at=is.null");
    }
    return checkMembers(write.body, {{"ended_at"}, {"updated_at"}}, {}, what);
  }
  if (write.table == "devices") {
    // The heartbeat ("last_seen_at", the status members when the backend has them, the sealed
    // name when it is due) and the revocation change members of this set only.
    if (write.body.is_object() && write.body.empty())
      return failure("a change of a device names what it changes");
    return checkMembers(write.body, {},
                        {{"active_since", true},
                         {"goal_id", true},
                         {"goal_since", true},
                         {"last_active_at", true},
                         {"last_seen_at"},
                         {"name", false, true},
                         {"revoked_at"},
                         {"watching"}},
                        "a change of a device");
  }
  return failure("rows of \"" + std::string(write.table) + "\" are never changed");
}

}  // namespace

bool hasTimeForm(std::string_view text, TimeForm form) {
  if (!dateAndTime(text)) return false;
  std::string_view rest = text.substr(19);
  if (form == TimeForm::kIso)
    return rest.size() == 5 && rest[0] == '.' && digitsAt(rest, 1, 3) && rest[4] == 'Z';
  if (rest.starts_with('.')) {
    std::size_t digits = 0;
    while (digits + 1 < rest.size() && rest[digits + 1] >= '0' && rest[digits + 1] <= '9') ++digits;
    // Only as long as needed: whole groups of three, the last of them not all zeros.
    if ((digits != 3 && digits != 6 && digits != 9) || rest.substr(digits - 2, 3) == "000") return false;
    rest.remove_prefix(digits + 1);
  }
  return rest == "+00:00";
}

TimeForm timeFormOf(std::string_view table) { return table == "devices" ? TimeForm::kAuto : TimeForm::kIso; }

std::string_view timeFormName(TimeForm form) {
  return form == TimeForm::kIso
             ? "UTC with three fraction digits and \"Z\" (2023-11-14T22:13:20.123Z)"
             : "UTC with \"+00:00\" and a fraction only when needed (2023-11-14T22:13:20+00:00)";
}

bool isJsonContentType(std::string_view value) {
  std::string_view media = value.substr(0, value.find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  return equalsIgnoringAsciiCase(media, "application/json");
}

Result<Json> parseBoundedJson(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth)
        return failure("the JSON nests deeper than " + std::to_string(kMaxDepth) + " levels");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  std::optional<Json> parsed = parseJsonStrict(text);
  if (!parsed) return failure("the body is not valid JSON (or holds a member twice)");
  return std::move(*parsed);
}

Result<Json> readProgramBody(std::string_view text) {
  Result<Json> parsed = parseBoundedJson(text);
  if (!parsed) return parsed;
  if (auto checked = checkNode(*parsed); !checked) return failure(checked.error());
  return parsed;
}

Result<void> hasExactMembers(const Json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object()) return failure("a JSON object is expected");
  for (std::string_view name : names) {
    if (!object.contains(name)) return failure("the member \"" + std::string(name) + "\" is missing");
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::find(names.begin(), names.end(), it.key()) == names.end()) {
      return failure("the member \"" + it.key() + "\" is never sent");
    }
  }
  return {};
}

Result<void> checkTableWrite(const TableWrite& write) {
  if (write.method == "POST") return checkPost(write);
  if (write.method == "PATCH") return checkPatch(write);
  return {};
}

}  // namespace lumora::devserver
