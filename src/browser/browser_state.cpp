#include "browser/browser_state.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "store/data_files.h"
#include "util/path.h"
#include "util/text.h"

namespace lumora {

std::optional<std::filesystem::path> browserStateDir() {
  std::optional<std::filesystem::path> dataDir = resolveDataDir();
  if (!dataDir) return std::nullopt;
  return *dataDir / kBrowserFolder;
}

std::filesystem::path browserStateFile(const std::filesystem::path& dir, std::string_view browserName) {
  return dir / pathFromUtf8(asciiLower(browserName) + ".json");
}

std::string browserStateText(const BrowserState& state) {
  Json json = Json::object();
  json["atMs"] = state.atMs;
  json["focused"] = state.focused;
  json["site"] = state.site ? Json(*state.site) : Json(nullptr);
  json["title"] = state.title;
  json["channel"] = state.channel ? Json(*state.channel) : Json(nullptr);
  return dumpCompact(json);
}

namespace {

// A member that may be absent or null, else must be a string. The outer optional is empty when
// the member has another type.
std::optional<std::optional<std::string>> nullableString(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::nullopt;
  return std::optional<std::string>(value->get<std::string>());
}

}  // namespace

std::optional<BrowserState> parseBrowserState(std::string_view text) {
  std::optional<Json> json = parseJsonStrict(text);
  if (!json || !json->is_object()) return std::nullopt;
  BrowserState state;
  std::optional<int64_t> atMs = int64Member(*json, "atMs");
  std::optional<bool> focused = boolMember(*json, "focused");
  if (!atMs || !focused) return std::nullopt;
  state.atMs = *atMs;
  state.focused = *focused;
  auto site = nullableString(*json, "site");
  auto channel = nullableString(*json, "channel");
  if (!site || !channel) return std::nullopt;
  state.site = *site;
  state.channel = *channel;
  if (const Json* title = member(*json, "title")) {
    if (!title->is_string()) return std::nullopt;
    state.title = title->get<std::string>();
  }
  return state;
}

namespace {

// Reads a message of the extension as it streams past, without building the document: of the
// members that matter only their values are kept, and of the rest nothing, so that a message of
// a megabyte of tiny arrays or members costs little more memory than its own text. It is as
// strict as parseJsonStrict: a member twice in any object, nesting deeper than kMaxJsonDepth, a
// wrong type or anything after the object makes the message unreadable.
class TabMessageReader : public nlohmann::json_sax<Json> {
 public:
  enum class Member { kOther, kTitle, kSite, kChannel, kFocused };

  BrowserState state;

  bool null() override { return scalar(Kind::kNull); }
  bool boolean(bool value) override {
    if (!scalar(Kind::kBoolean)) return false;
    if (pending_ == Member::kFocused && depth() == 1) state.focused = value;
    return true;
  }
  bool number_integer(number_integer_t) override { return scalar(Kind::kOther); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::kOther); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::kOther); }
  bool binary(binary_t&) override { return false; }
  bool string(string_t& value) override {
    if (!scalar(Kind::kString)) return false;
    if (depth() != 1) return true;
    if (pending_ == Member::kTitle) state.title = std::move(value);
    if (pending_ == Member::kSite) state.site = std::move(value);
    if (pending_ == Member::kChannel) state.channel = std::move(value);
    return true;
  }

  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    // A hash of each name stands for the name: eight bytes a member, however long the names.
    keys_.back().push_back(std::hash<std::string>{}(name));
    if (depth() == 1) {
      pending_ = name == "title"     ? Member::kTitle
                 : name == "site"    ? Member::kSite
                 : name == "channel" ? Member::kChannel
                 : name == "focused" ? Member::kFocused
                                     : Member::kOther;
    }
    return true;
  }
  bool end_object() override {
    std::vector<std::size_t>& names = keys_.back();
    std::sort(names.begin(), names.end());
    bool unique = std::adjacent_find(names.begin(), names.end()) == names.end();
    keys_.pop_back();
    return unique;
  }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override {
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Kind { kNull, kBoolean, kString, kOther };

  std::size_t depth() const { return keys_.size(); }

  // A value that is neither an array nor an object. Where one of the members that matter holds
  // it, it must be of that member's type.
  bool scalar(Kind kind) {
    if (depth() == 0) return false;  // the message is an object
    if (depth() > 1) return true;
    switch (pending_) {
      case Member::kTitle:
        return kind == Kind::kString;
      case Member::kSite:
      case Member::kChannel:
        return kind == Kind::kString || kind == Kind::kNull;
      case Member::kFocused:
        return kind == Kind::kBoolean;
      case Member::kOther:
        return true;
    }
    return false;
  }

  // An array or an object opens: the message itself must be an object, and none of the members
  // that matter holds one.
  bool open(bool object) {
    if (depth() == 0 && !object) return false;
    if (depth() == 1 && pending_ != Member::kOther) return false;
    if (depth() >= kMaxJsonDepth) return false;
    keys_.emplace_back();
    return true;
  }

  // One list per open array or object: the hashed names of an object's members, nothing for an
  // array. Its length is the depth.
  std::vector<std::vector<std::size_t>> keys_;
  Member pending_ = Member::kOther;  // the member whose value comes next in the message
};

}  // namespace

std::optional<BrowserState> parseTabMessage(std::string_view text) {
  TabMessageReader reader;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                         /*strict=*/true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return std::move(reader.state);
}

std::optional<BrowserState> readBrowserState(Files& files, const std::filesystem::path& path) {
  std::optional<std::string> text = readWholeFile(files, path);
  if (!text) return std::nullopt;
  return parseBrowserState(*text);
}

}  // namespace lumora
