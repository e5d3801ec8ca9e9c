#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "state/account_record.h"
#include "util/json.h"
#include "util/result.h"

// How the program talks to the site and to the account's backend: how requests are addressed and
// what they carry, and how a reply becomes a value or an error text. Requests block the calling
// thread and must never be made while the shared-state lock is held.
namespace lumora {

// Every request ends with a transport error after this long, whatever it was doing.
inline constexpr int64_t kRequestLimitMs = 20000;

// The site's base URL without a trailing "/": the build's setting, or the environment variable
// LUMORA_SITE_URL when it holds an address that may stand in for it (development runs and tests;
// see platform/endpoint_override.h).
std::string siteUrl();

// A table request: account url + "/rest/v1/" + path, with "apikey" and the bearer token. The path
// is the table name and its query string exactly as the caller writes them.
HttpRequest restRequest(const Account& account, std::string_view method, std::string_view path);
// A POST to the backend's auth interface: backendUrl + "/auth/v1/" + path with "apikey". Add the
// bearer token with withBearer where a call needs it (log-out).
HttpRequest authRequest(std::string_view backendUrl, std::string_view anonKey, std::string_view path);
// A request to the site: siteUrl() + path, without key headers.
HttpRequest siteRequest(std::string_view method, std::string_view path);
// Adds "Authorization: Bearer <token>".
HttpRequest withBearer(HttpRequest request, std::string_view accessToken);
// Adds a header, for example "Prefer".
HttpRequest withHeader(HttpRequest request, std::string name, std::string value);
// Sets the body to the compact JSON text of `body` with the members of every object in ascending
// order of name, and "Content-Type: application/json".
HttpRequest withJsonBody(HttpRequest request, const Json& body);
// The compact text of a value with the members of every object sorted by name.
std::string sortedCompactJson(const Json& value);

// A reply read by status: the parsed body, or null when it is missing or not JSON.
struct Reply {
  uint16_t status = 0;
  Json body;
};

// The three ways of reading the outcome of a request. A transport failure always gives the
// client's own text.
// - getJson: a status of 400 or more gives "http <status>"; otherwise the parsed body, and a body
//   that is not JSON is an error too.
// - sendJson: like getJson, except that an empty or non-JSON body of a success gives null.
// - readReply: every status gives a Reply; the caller decides.
// getJson sends the request as it is, without a body; both send through `http`.
Result<Json> getJson(const HttpTransport& http, const HttpRequest& request);
Result<Json> sendJson(const HttpTransport& http, HttpRequest request, const Json& body);
Result<Reply> readReply(const Result<HttpResponse>& outcome);
// The readers of getJson and sendJson over an outcome already at hand.
Result<Json> readGetReply(const Result<HttpResponse>& outcome);
Result<Json> readSendReply(const Result<HttpResponse>& outcome);
// Whether an error text of getJson or sendJson says the server refused the request (a status
// from 400 to 499), as opposed to a transport failure or a server error.
bool isRefusalError(std::string_view error);

// A text placed inside a table filter: "+" becomes "%2B" and ":" becomes "%3A", nothing else.
std::string queryValue(std::string_view text);

// UTC time texts. isoTime always has three fraction digits and "Z" (2023-11-14T22:13:20.123Z);
// rfc3339Auto has a fraction only when the time has milliseconds, and "+00:00"
// (2023-11-14T22:13:20+00:00, 2023-11-14T22:13:20.123+00:00).
std::string isoTime(int64_t ms);
std::string rfc3339Auto(int64_t ms);
// A JSON string holding an RFC 3339 date-time (separator "T", "t" or " ", optional fraction, "Z",
// "z" or a numeric offset) as milliseconds since the epoch, fraction digits past the third cut
// off; nothing for any other value.
std::optional<int64_t> parseTime(const Json& value);
std::optional<int64_t> parseTimeText(std::string_view text);

}  // namespace lumora
