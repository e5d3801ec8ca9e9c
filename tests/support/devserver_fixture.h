#pragma once

// The local stand-in for the site and the account's backend, for tests that talk to them over
// real HTTP. One lumora-devserver with its own throwaway PostgreSQL cluster and its own loopback
// port is started on first use in each test process and stopped (by pid) when the process ends,
// so tests running in parallel never share a server. Tests that need a clean server call reset().
//
// Every helper fails the running test (a GoogleTest failure, not a crash) when the server answers
// unexpectedly, and then returns an empty value.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace lumora::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What one plain HTTP request gave. status is 0 when no reply arrived; error then says why.
struct HttpReply {
  int status = 0;
  std::string body;
  HttpHeaders headers;
  std::string error;

  // The body parsed strictly, or nothing when it is not JSON.
  std::optional<Json> json() const;
  // The first header of that name (compared without regard to letter case), or "".
  std::string header(std::string_view name) const;
};

// A user of the account service as the admin interface created it.
struct DevUser {
  std::string id;  // UUID, the "user_id" of the user's rows
  std::string email;
  std::string key;          // the account's 32-byte data key in standard base64 with padding
  std::string siteSession;  // value of the site's "lumora_session" cookie: signed in on the site
};

// A backend session made for a user without going through the connect flow, as "verify" would
// have given it.
struct DevSession {
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresIn = 0;  // seconds
};

// What a fault does to the requests it matches.
enum class FaultKind {
  kStatus,         // reply with `status` and `body` (a JSON error when body is empty)
  kDelay,          // wait `delayMs`, then answer normally
  kDrop,           // close the connection without any reply
  kNotJson,        // reply with `status` (200 unless set) and a body that is not JSON
  kSchemaVariant,  // the table interface behaves as if `variant` were its schema (see below)
};

// Schema variants of kSchemaVariant.
inline constexpr std::string_view kActivityWithoutChannel = "activity without channel";
inline constexpr std::string_view kGoalsWithoutDescription = "goals without description";
inline constexpr std::string_view kDevicesWithoutStatus = "devices without status columns";

// A fault for the next `times` requests that match method (empty: any), path (the request path
// must begin with it, for example "/rest/v1/goals" or "/auth/v1/token"; empty: any) and query (the
// raw query string must contain it; empty: any). times = 0 keeps the fault until reset().
struct Fault {
  FaultKind kind = FaultKind::kStatus;
  std::string method{};
  std::string path{};
  std::string query{};
  int times = 1;
  int status = 0;  // 0: 500 for kStatus, 200 for kNotJson
  std::string body{};
  int delayMs = 25000;  // longer than the program's 20-second limit
  std::string variant{};
};

// The compact JSON text of `value` with the members of every object in ascending order of name,
// as the program writes the bodies it sends; the stand-in refuses objects in any other order.
std::string contractJson(const Json& value);

// Rows as the program uploads them, one activity segment of a minute and one rule of the kind
// "app", both updated at 2023-11-14T23:00:00.000Z.
Json activityRow(const std::string& id, const std::string& startedAt = "2023-11-14T22:13:20.000Z",
                 const std::string& endedAt = "2023-11-14T22:14:20.000Z");
Json ruleRow(const std::string& id, const std::string& pattern = "enc1:p");

class DevServer {
 public:
  // The server of this test process, started on first use.
  static DevServer& shared();
  // A server of its own with more command-line options (for example "--idle-ms", "300"), for
  // tests of the server itself. It is stopped when the object goes away. Fails the test and gives
  // a server without a URL when it does not start.
  static std::unique_ptr<DevServer> startSeparate(const std::vector<std::string>& options);

  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;
  ~DevServer();

  // Base URL without a trailing "/": the site, "/auth/v1/" and "/rest/v1/" all live under it, so
  // it is also the backend "url" that "/api/devices/config" hands out.
  const std::string& siteUrl() const { return siteUrl_; }
  // The backend's public API key ("apikey" header; "key" of the device configuration).
  const std::string& anonKey() const { return anonKey_; }
  const std::string& adminToken() const { return adminToken_; }
  int64_t pid() const { return pid_; }
  // The loopback port the server listens on.
  int port() const;

  // Deletes every user, row, link, session, fault and logged request; settings go back to their
  // defaults (tokens live 3600 s).
  void reset();

  // Creates a user. An empty dataKey makes a random one.
  DevUser createUser(const std::string& email, const std::string& dataKey = "");
  // Signs the user in on the backend without a link ("access_token" and "refresh_token").
  DevSession signIn(const std::string& userId);
  // Lifetime of access tokens issued from now on; 0 or less issues tokens that are already expired.
  void setTokenLifetime(int64_t seconds);

  // Confirms the pending link `code` as the user, as the connect page does after "Confirm": the
  // server wraps the user's data key under the key derived from `secret`. The next claim of
  // that code then answers 200. Returns the link row.
  Json confirmLink(const std::string& userId, const std::string& code, const std::string& secret);
  // The same with a wrapped key given as it is (for example one that does not open).
  Json confirmLinkWrapped(const std::string& userId, const std::string& code, const std::string& wrappedKey);
  // The links the site knows: code, device id, digits, user id, confirmed, used, created time.
  Json links();

  // Adds rows for the user; missing "id" members get fresh ids, timestamps are RFC 3339 texts.
  // Each returns the stored row as the table interface would show it.
  Json addGoal(const std::string& userId, Json goal);  // "name" may be plain or "enc1:"
  Json addRule(const std::string& userId, Json rule);
  Json setAccountSettings(const std::string& userId, Json settings);  // e.g. {"recognize": true}
  // A running session with the source "timer" (ended_at null) of the goal since startedAtMs.
  Json startTimer(const std::string& userId, const std::string& goalId, int64_t startedAtMs);
  // Any row of one of the six tables, for example a device or another device's activity.
  Json insertRow(const std::string& userId, const std::string& table, Json row);
  // Changes members of the row (userId, id), as a user on the site would (revoked_at, deleted_at).
  Json updateRow(const std::string& userId, const std::string& table, const std::string& id, Json members);
  // Every row of the table, of all users when userId is empty, ordered by user and id; each row
  // carries "user_id".
  Json rows(const std::string& table, const std::string& userId = "");

  // Every request received since the last reset, oldest first: {"method", "path", "query",
  // "headers" (secrets masked), "body", "status"}. Admin requests are not logged.
  Json requestLog();
  void clearRequestLog();

  void injectFault(const Fault& fault);

  // One plain request to the server; path includes the query string. A body goes with
  // "Content-Type: application/json" unless the headers name a Content-Type; one named with an
  // empty value sends none at all.
  HttpReply request(const std::string& method, const std::string& path, const HttpHeaders& headers = {},
                    const std::string& body = "", int timeoutMs = 20000);
  // The "apikey" and "Authorization" headers of a table request.
  HttpHeaders restHeaders(const std::string& accessToken) const;

 private:
  explicit DevServer(const std::vector<std::string>& options = {});
  Json admin(const std::string& method, const std::string& path, const Json& body = nullptr);

  int64_t pid_ = 0;
  std::string siteUrl_;
  std::string anonKey_;
  std::string adminToken_;
};

}  // namespace lumora::testing
