#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database.h"
#include "http_parser.h"
#include "util/json.h"
#include "util/result.h"

namespace lumora::devserver {

// One request as the handlers see it, independent of the HTTP library.
struct HttpRequest {
  std::string method;
  std::string path;   // raw, without the query string
  std::string query;  // raw, without "?"
  Headers headers;
  std::string body;
  std::string remoteAddress;
  int remotePort = 0;
  int localPort = 0;

  // The first header of that name (letter case ignored), or "".
  std::string header(std::string_view name) const { return headerValue(headers, name); }
  // The value of the cookie of that name, or "".
  std::string cookie(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  Headers headers;
  bool dropConnection = false;  // close the socket without writing any reply
};

HttpResponse jsonResponse(int status, const Json& body);
// {"code", "details": null, "hint": null, "message"}, the error form of the table interface.
HttpResponse errorResponse(int status, std::string_view code, std::string_view message);
// Maps a database error to the status a client would see (400, 409, 500).
HttpResponse dbErrorResponse(const DbError& error);

// What a matching fault does to a request.
struct FaultAction {
  std::string kind;  // "status", "delay", "drop", "not_json"
  int status = 500;
  std::string body;
  int delayMs = 0;
};

// Faults injected through the admin interface, each for the next N matching requests.
class Faults {
 public:
  // {"kind", "method", "path", "query", "times", "status", "body", "delayMs", "variant"}.
  Result<void> add(const Json& fault);
  void clear();
  // The first action fault that matches, counted; and every schema variant that matches, counted.
  std::optional<FaultAction> takeAction(const HttpRequest& request);
  std::set<std::string> takeVariants(const HttpRequest& request, std::string_view table);

 private:
  struct Rule {
    std::string kind;
    std::string method;
    std::string path;
    std::string query;
    int remaining = 1;  // 0: until cleared
    FaultAction action;
    std::string variant;
  };
  bool matches(const Rule& rule, const HttpRequest& request) const;
  void consume(size_t index);

  std::mutex mutex_;
  std::vector<Rule> rules_;
};

// Every request received outside the admin interface, with secrets masked in the headers.
class RequestLog {
 public:
  void add(const HttpRequest& request, int status);
  Json entries();
  void clear();

 private:
  std::mutex mutex_;
  std::vector<Json> entries_;
};

struct ServerContext {
  Database* db = nullptr;
  std::string anonKey;
  std::string adminToken;
  std::string publicUrl;  // base URL handed out as the backend "url"
  std::string webDir;     // the site's pages and assets
  std::atomic<int64_t> tokenLifetimeSeconds{3600};
  Faults faults;
  RequestLog log;

  // Delayed requests wait here; a reset or the end of the server lets them go at once.
  std::mutex delayMutex;
  std::condition_variable delayWake;
  std::atomic<uint64_t> wakeGeneration{0};
  void wakeDelayed();
};

// The whole server: faults, log, then the part of the service the path names.
HttpResponse handleRequest(ServerContext& context, const HttpRequest& request);

HttpResponse handleRest(ServerContext& context, const HttpRequest& request);
HttpResponse handleAuth(ServerContext& context, const HttpRequest& request);
HttpResponse handleSiteApi(ServerContext& context, const HttpRequest& request);
HttpResponse handlePage(ServerContext& context, const HttpRequest& request);
HttpResponse handleAdmin(ServerContext& context, const HttpRequest& request);

// The user of a valid, unexpired access token, or nothing.
std::optional<std::string> userOfAccessToken(Connection& conn, std::string_view token);
// The user signed in on the site through the session cookie, or nothing.
std::optional<std::string> userOfSiteSession(Connection& conn, const HttpRequest& request);
// A new auth session for the user: the "verify" reply (tokens, "expires_in", "user").
Result<Json> createAuthSession(ServerContext& context, Connection& conn, const std::string& userId);
// A new site session; gives the cookie value.
Result<std::string> createSiteSession(Connection& conn, const std::string& userId);
// Creates a user with the data key (a random one when empty).
Result<Json> createUser(Connection& conn, const std::string& email, const std::string& dataKey);

// Confirms the link `code` as the user with the data key wrapped for it.
Result<void> confirmLink(Connection& conn, const std::string& userId, const std::string& code,
                         const std::string& wrappedKey);
bool isLinkCode(std::string_view code);

// Compares secrets in time independent of where they differ.
bool sameSecret(std::string_view a, std::string_view b);
// "Bearer <token>" → token, or "".
std::string bearerToken(const HttpRequest& request);

}  // namespace lumora::devserver
