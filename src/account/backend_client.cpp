#include "account/backend_client.h"

#include <chrono>
#include <cstdio>
#include <map>

#include "platform/endpoint_override.h"

namespace lumora {

std::string siteUrl() {
  std::string url = endpointOverride("LUMORA_SITE_URL").value_or(LUMORA_DEFAULT_SITE_URL);
  while (url.ends_with('/')) url.pop_back();
  return url;
}

HttpRequest restRequest(const Account& account, std::string_view method, std::string_view path) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = account.url + "/rest/v1/" + std::string(path);
  request.headers = {{"apikey", account.anonKey}, {"Authorization", "Bearer " + account.accessToken}};
  request.timeoutMs = kRequestLimitMs;
  return request;
}

HttpRequest authRequest(std::string_view backendUrl, std::string_view anonKey, std::string_view path) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(backendUrl) + "/auth/v1/" + std::string(path);
  request.headers = {{"apikey", std::string(anonKey)}};
  request.timeoutMs = kRequestLimitMs;
  return request;
}

HttpRequest siteRequest(std::string_view method, std::string_view path) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = siteUrl() + std::string(path);
  request.timeoutMs = kRequestLimitMs;
  return request;
}

HttpRequest withBearer(HttpRequest request, std::string_view accessToken) {
  request.headers.emplace_back("Authorization", "Bearer " + std::string(accessToken));
  return request;
}

HttpRequest withHeader(HttpRequest request, std::string name, std::string value) {
  request.headers.emplace_back(std::move(name), std::move(value));
  return request;
}

namespace {

// The same value with the members of every object in ascending byte order of name.
Json sortedMembers(const Json& value) {
  if (value.is_object()) {
    std::map<std::string, const Json*> byName;
    for (auto it = value.begin(); it != value.end(); ++it) byName.emplace(it.key(), &it.value());
    Json sorted = Json::object();
    for (const auto& [name, member] : byName) sorted[name] = sortedMembers(*member);
    return sorted;
  }
  if (value.is_array()) {
    Json sorted = Json::array();
    for (const Json& element : value) sorted.push_back(sortedMembers(element));
    return sorted;
  }
  return value;
}

}  // namespace

std::string sortedCompactJson(const Json& value) { return dumpCompact(sortedMembers(value)); }

HttpRequest withJsonBody(HttpRequest request, const Json& body) {
  request.body = sortedCompactJson(body);
  request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

Result<Json> readGetReply(const Result<HttpResponse>& outcome) {
  if (!outcome) return failure(outcome.error());
  if (outcome->status >= 400) return failure("http " + std::to_string(outcome->status));
  Result<Json> body = parseJsonExplained(outcome->body);
  if (!body) return failure("the reply is not JSON: " + body.error());
  return std::move(*body);
}

Result<Json> readSendReply(const Result<HttpResponse>& outcome) {
  if (!outcome) return failure(outcome.error());
  if (outcome->status >= 400) return failure("http " + std::to_string(outcome->status));
  std::optional<Json> body = parseJsonStrict(outcome->body);
  return body ? *body : Json(nullptr);
}

bool isRefusalError(std::string_view error) {
  return error.size() == 8 && error.starts_with("http 4") && error[6] >= '0' && error[6] <= '9' &&
         error[7] >= '0' && error[7] <= '9';
}

Result<Reply> readReply(const Result<HttpResponse>& outcome) {
  if (!outcome) return failure(outcome.error());
  std::optional<Json> body = parseJsonStrict(outcome->body);
  return Reply{outcome->status, body ? *body : Json(nullptr)};
}

Result<Json> getJson(const HttpTransport& http, const HttpRequest& request) {
  HttpRequest sent = request;
  sent.body.reset();
  return readGetReply(http(sent));
}

Result<Json> sendJson(const HttpTransport& http, HttpRequest request, const Json& body) {
  return readSendReply(http(withJsonBody(std::move(request), body)));
}

std::string queryValue(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '+') {
      escaped += "%2B";
    } else if (c == ':') {
      escaped += "%3A";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

struct UtcParts {
  int year;
  unsigned month, day, hour, minute, second, millisecond;
};

UtcParts utcParts(int64_t ms) {
  int64_t dayNumber = ms / 86400000;
  int64_t rest = ms % 86400000;
  if (rest < 0) {  // times before 1970 still count forward from the start of their day
    rest += 86400000;
    --dayNumber;
  }
  year_month_day date{sys_days{days{dayNumber}}};
  return UtcParts{static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(rest / 3600000),
                  static_cast<unsigned>(rest / 60000 % 60),
                  static_cast<unsigned>(rest / 1000 % 60),
                  static_cast<unsigned>(rest % 1000)};
}

std::string dateAndTime(const UtcParts& p) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return text;
}

std::string threeDigits(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, ".%03u", value % 1000);
  return text;
}

}  // namespace

std::string isoTime(int64_t ms) {
  UtcParts parts = utcParts(ms);
  return dateAndTime(parts) + threeDigits(parts.millisecond) + "Z";
}

std::string rfc3339Auto(int64_t ms) {
  UtcParts parts = utcParts(ms);
  std::string text = dateAndTime(parts);
  if (parts.millisecond != 0) text += threeDigits(parts.millisecond);
  return text + "+00:00";
}

namespace {

// Reads exactly `count` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<int64_t> parseTimeText(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction and a required zone.
  if (text.size() < 20) return std::nullopt;
  std::optional<int> year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  std::optional<int> hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                      std::chrono::day{static_cast<unsigned>(*day)}};
  // Second 60 is a leap second, which RFC 3339 allows; it reads as the next minute's first.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t pos = 19;
  int64_t fractionMs = 0;
  if (text[pos] == '.') {
    ++pos;
    std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (pos - first < 3) fractionMs = fractionMs * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == first) return std::nullopt;
    for (std::size_t n = pos - first; n < 3; ++n) fractionMs *= 10;
  }
  if (pos >= text.size()) return std::nullopt;
  int64_t offsetMinutes = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    std::optional<int> offsetHours = digits(text, pos + 1, 2), offsetMins = digits(text, pos + 4, 2);
    if (!offsetHours || !offsetMins || pos + 3 >= text.size() || text[pos + 3] != ':' || *offsetHours > 23 ||
        *offsetMins > 59)
      return std::nullopt;
    offsetMinutes = (*offsetHours * 60 + *offsetMins) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  int64_t dayNumber = sys_days{date}.time_since_epoch().count();
  int64_t seconds =
      dayNumber * 86400 + int64_t{*hour} * 3600 + int64_t{*minute} * 60 + *second - offsetMinutes * 60;
  return seconds * 1000 + fractionMs;
}

std::optional<int64_t> parseTime(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return parseTimeText(value.get_ref<const std::string&>());
}

}  // namespace lumora
