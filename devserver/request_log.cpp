#include <algorithm>

#include "server.h"

namespace lumora::devserver {

namespace {

constexpr size_t kMaxEntries = 20000;

bool isSecretHeader(std::string name) {
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name == "authorization" || name == "apikey" || name == "cookie" || name == "x-admin-token";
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
  Json entry = {{"method", request.method}, {"path", request.path}, {"query", request.query},
                {"headers", headers},       {"body", request.body}, {"status", status}};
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
