#include <algorithm>

#include "contract.h"
#include "server.h"

namespace lumora::devserver {

namespace {

constexpr size_t kMaxEntries = 20000;

bool isSecretHeader(std::string name) {
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name == "authorization" || name == "apikey" || name == "cookie" || name == "x-admin-token";
}

// Members of request bodies that hold a secret: the refresh token, the one-time sign-in token and
// tokens in general.
bool isSecretMember(std::string_view name) {
  return name == "refresh_token" || name == "access_token" || name == "token_hash" || name == "tokenHash";
}

void redactMembers(Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (isSecretMember(it.key()) && !it.value().is_null()) {
        it.value() = "[redacted]";
      } else {
        redactMembers(it.value());
      }
    }
  } else if (value.is_array()) {
    for (Json& element : value) redactMembers(element);
  }
}

// The body as it is kept: secret members masked, and an auth body that is not JSON kept not at
// all, since there is no telling where a token sits in it.
std::string loggedBody(const HttpRequest& request) {
  if (request.body.empty()) return "";
  auto parsed = parseBoundedJson(request.body);
  if (!parsed) return request.path.starts_with("/auth/") ? "[redacted: not JSON]" : request.body;
  Json copy = *parsed;
  redactMembers(copy);
  // Unchanged bodies stay byte for byte as sent, so that tests can compare them.
  return copy == *parsed ? request.body : dumpCompact(copy);
}

}  // namespace

void RequestLog::add(const HttpRequest& request, int status) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) {
    // Keep whether a secret header was there and its shape, never its value.
    if (isSecretHeader(name)) {
      headers[name] = name == "Authorization" || name == "authorization"
                          ? (value.starts_with("Bearer ") ? "Bearer [redacted]" : "[redacted]")
                          : "[redacted]";
    } else {
      headers[name] = value;
    }
  }
  Json entry = {{"method", request.method}, {"path", request.path},        {"query", request.query},
                {"headers", headers},       {"body", loggedBody(request)}, {"status", status}};
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
  entries_.push_back(std::move(entry));
}

Json RequestLog::entries() {
  std::lock_guard lock(mutex_);
  Json all = Json::array();
  for (const Json& entry : entries_) all.push_back(entry);
  return all;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace lumora::devserver
