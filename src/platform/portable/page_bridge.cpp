#include "platform/page_bridge.h"

#include "util/text.h"

namespace lumora {
namespace {

// The part of an address after the page's origin, starting with "/"; nothing for another origin.
// Web views report addresses normalised (lower-case scheme and host, no default port), so the
// comparison is exact: "https://app.lumora.invalid.example/" and ":444" are other origins.
std::optional<std::string_view> pathOnPageOrigin(std::string_view origin, std::string_view uri) {
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (rest.empty()) return std::string_view("/");
  if (rest.front() != '/') return std::nullopt;
  return rest;
}

bool isPlainFileNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

BridgeMessage parseBridgeMessage(std::string_view json) {
  BridgeMessage message;
  std::optional<Json> parsed = parseJsonStrict(json);
  if (!parsed || !parsed->is_object()) {
    message.error = "invalid call";
    return message;
  }
  const Json* id = member(*parsed, "id");
  std::optional<int64_t> idValue = id ? asInt64(*id) : std::nullopt;
  if (!idValue || *idValue < 0) {
    message.error = "invalid call";
    return message;
  }
  message.id = idValue;
  std::optional<std::string> name = stringMember(*parsed, "name");
  if (!name || name->empty()) {
    message.error = "invalid call";
    return message;
  }
  Json args = Json::object();
  if (const Json* given = member(*parsed, "args"); given && !given->is_null()) {
    if (!given->is_object()) {
      message.error = "invalid arguments";
      return message;
    }
    args = *given;
  }
  message.call = BridgeCall{*idValue, std::move(*name), std::move(args)};
  return message;
}

std::string bridgeReply(int64_t id, const Result<Json>& outcome) {
  Json reply = Json::object();
  reply["id"] = id;
  if (outcome) {
    reply["result"] = *outcome;
  } else {
    reply["error"] = outcome.error();
  }
  return dumpCompact(reply);
}

std::string pageAddress(std::string_view origin) { return std::string(origin) + "/index.html"; }

bool isPageAddress(std::string_view origin, std::string_view uri) {
  return pathOnPageOrigin(origin, uri).has_value();
}

Navigation decideNavigation(std::string_view origin, std::string_view uri) {
  if (isPageAddress(origin, uri)) return Navigation::kAllow;
  if (startsWithIgnoringAsciiCase(uri, "https://") || startsWithIgnoringAsciiCase(uri, "http://")) {
    return Navigation::kOpenInBrowser;
  }
  return Navigation::kRefuse;
}

std::optional<std::string> pageFileOf(std::string_view origin, std::string_view uri) {
  std::optional<std::string_view> path = pathOnPageOrigin(origin, uri);
  if (!path) return std::nullopt;
  std::string_view name = path->substr(1);
  name = name.substr(0, name.find_first_of("?#"));
  if (name.empty()) return std::string("index.html");
  // Only the page folder's own files exist: no sub-folders, no escapes, no names made of dots.
  for (char c : name) {
    if (!isPlainFileNameCharacter(c)) return std::nullopt;
  }
  if (name.front() == '.') return std::nullopt;
  return std::string(name);
}

std::string_view pageFileType(std::string_view name) {
  auto endsWith = [&](std::string_view suffix) { return name.ends_with(suffix); };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".svg")) return "image/svg+xml";
  if (endsWith(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace lumora
