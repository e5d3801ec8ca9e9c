#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "rest_query.h"
#include "util/json.h"
#include "util/result.h"

// What the program is bound to send to the site and the backend, checked as strictly as it is
// written down: bodies, time texts, and the table writes with their members, filters and upserts.
// The stand-in refuses everything else with 400, so a client that drifts from what it must send
// fails its tests here instead of passing against a lenient server and failing against the real
// one.
namespace lumora::devserver {

// The two UTC time texts of the program.
// - kIso: three fraction digits and "Z", as 2023-11-14T22:13:20.123Z (activity, rules, sessions).
// - kAuto: "+00:00", with a fraction only when needed and then of 3, 6 or 9 digits, as
//   2023-11-14T22:13:20+00:00 or 2023-11-14T22:13:20.120+00:00 (the device row).
enum class TimeForm { kIso, kAuto };
bool hasTimeForm(std::string_view text, TimeForm form);
// The form of the table's time columns.
TimeForm timeFormOf(std::string_view table);
// The form, as an error message names it.
std::string_view timeFormName(TimeForm form);

// "application/json", also with parameters such as "; charset=utf-8".
bool isJsonContentType(std::string_view value);

// Parses JSON from outside strictly (no member twice, valid UTF-8, nothing after the value) after
// checking that it nests no deeper than a few levels, so a body of a million "[" costs nothing.
Result<Json> parseBoundedJson(std::string_view text);

// A body as the program writes it: parseBoundedJson, the members of every object in ascending
// byte order of name, and no text (member or name) holding the character NUL, which no text
// column can store.
Result<Json> readProgramBody(std::string_view text);

// The object has exactly these members, no more and no fewer.
Result<void> hasExactMembers(const Json& object, std::initializer_list<std::string_view> names);

// One write to the table interface, as far as the contract fixes it.
struct TableWrite {
  std::string_view method;  // "POST" or "PATCH"
  std::string_view table;
  const RestQuery& query;
  bool mergeDuplicates = false;
  bool ignoreDuplicates = false;
  const Json& body;
};

// The writes the program makes, and only those: upserts of one row into "activity" and
// "activity_rules" (merging) and "sessions" (ignoring duplicates), each with
// "on_conflict=user_id,id"; the deletion PATCH of an activity row, the guarded extension of a
// session, the heartbeat and the revocation of a device. Each has exactly its members, the ones
// that are never null are not, and names that say what the user does are "enc1:" texts. The
// column types and time forms are checked where the values are bound.
Result<void> checkTableWrite(const TableWrite& write);

}  // namespace lumora::devserver
