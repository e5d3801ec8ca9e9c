#include "browser/browser_state.h"

#include "store/data_files.h"
#include "util/path.h"
#include "util/text.h"

namespace lumora {

std::optional<std::filesystem::path> browserStateDir() {
  std::optional<std::filesystem::path> dataDir = resolveDataDir();
  if (!dataDir) return std::nullopt;
  return *dataDir / "browser";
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

std::optional<BrowserState> parseTabMessage(std::string_view text) {
  std::optional<Json> json = parseJsonStrict(text);
  if (!json || !json->is_object()) return std::nullopt;
  BrowserState state;
  if (const Json* title = member(*json, "title")) {
    if (!title->is_string()) return std::nullopt;
    state.title = title->get<std::string>();
  }
  auto site = nullableString(*json, "site");
  auto channel = nullableString(*json, "channel");
  if (!site || !channel) return std::nullopt;
  state.site = *site;
  state.channel = *channel;
  if (const Json* focused = member(*json, "focused")) {
    if (!focused->is_boolean()) return std::nullopt;
    state.focused = focused->get<bool>();
  }
  return state;
}

std::optional<BrowserState> readBrowserState(const std::filesystem::path& path) {
  std::optional<std::string> text = readWholeFile(path);
  if (!text) return std::nullopt;
  return parseBrowserState(*text);
}

}  // namespace lumora
