// The auth interface under "/auth/v1/": sign-in with a link's one-time token, token refresh with
// rotation, and logout. Access and refresh tokens are random and kept only as hashes.

#include <string>

#include "contract.h"
#include "server.h"
#include "site_crypto.h"

namespace lumora::devserver {

namespace {

// A refresh token that was just rotated stays usable this long, so that a device whose refresh
// reply was lost on the way can try again instead of losing its session.
constexpr int kRefreshReuseSeconds = 10;

HttpResponse authError(int status, std::string_view code, std::string_view message) {
  Json body = Json::object();
  body["code"] = status;
  body["error_code"] = code;
  body["msg"] = message;
  return jsonResponse(status, body);
}

Json sessionReply(const std::string& access, const std::string& refresh, int64_t lifetime,
                  const std::string& userId, const std::string& email) {
  Json reply = Json::object();
  reply["access_token"] = access;
  reply["expires_in"] = lifetime;
  reply["refresh_token"] = refresh;
  reply["token_type"] = "bearer";
  reply["user"] = {{"email", email}, {"id", userId}};
  return reply;
}

// The body of a sign-in or refresh: JSON as the program writes it, with exactly these members.
Expected<Json, HttpResponse> programBody(const HttpRequest& request,
                                         std::initializer_list<std::string_view> members) {
  if (!isJsonContentType(request.header("Content-Type"))) {
    return unexpected(authError(400, "bad_content_type", "the body is sent as application/json"));
  }
  auto body = readProgramBody(request.body);
  if (!body) return unexpected(authError(400, "bad_json", body.error()));
  if (auto exact = hasExactMembers(*body, members); !exact) {
    return unexpected(authError(400, "validation_failed", exact.error()));
  }
  return std::move(*body);
}

HttpResponse verify(ServerContext& context, Connection& conn, const HttpRequest& request) {
  auto body = programBody(request, {"token_hash", "type"});
  if (!body) return body.error();
  auto type = stringMember(*body, "type");
  auto tokenHash = stringMember(*body, "token_hash");
  if (!type || (*type != "magiclink" && *type != "email")) {
    return authError(400, "validation_failed", "type must be \"magiclink\" or \"email\"");
  }
  if (!tokenHash || tokenHash->empty()) return authError(400, "validation_failed", "token_hash is required");
  // Using the token and reading its user is one statement, so two sign-ins with the same token
  // cannot both succeed.
  auto used = conn.exec(
      "UPDATE device_links SET used_at = now() WHERE token_hash = $1 AND used_at IS NULL "
      "AND confirmed_at IS NOT NULL AND created_at > now() - interval '10 minutes' RETURNING user_id::text",
      {sha256Hex(*tokenHash)});
  if (!used) return dbErrorResponse(used.error());
  if (used->rows.empty() || !used->rows[0][0]) {
    return authError(403, "otp_expired", "Email link is invalid or has expired");
  }
  auto session = createAuthSession(context, conn, *used->rows[0][0]);
  if (!session) return authError(500, "unexpected_failure", session.error());
  return jsonResponse(200, *session);
}

HttpResponse refresh(ServerContext& context, Connection& conn, const HttpRequest& request) {
  if (request.query != "grant_type=refresh_token") {
    return authError(400, "unsupported_grant_type", "only grant_type=refresh_token is supported");
  }
  // The refresh goes with the key alone: an access token about to expire is never sent along.
  if (!request.header("Authorization").empty()) {
    return authError(400, "validation_failed", "a refresh carries no Authorization header");
  }
  auto body = programBody(request, {"refresh_token"});
  if (!body) return body.error();
  auto token = stringMember(*body, "refresh_token");
  if (!token || token->empty()) return authError(400, "validation_failed", "refresh_token is required");
  std::string hash = sha256Hex(*token);
  std::string access = randomToken();
  std::string next = randomToken();
  int64_t lifetime = context.tokenLifetimeSeconds;
  auto rotated = conn.exec(
      "UPDATE auth_sessions SET access_hash = $2, access_expires_at = now() + make_interval(secs => "
      "$4::bigint), "
      "previous_refresh_hash = CASE WHEN refresh_hash = $1 THEN $1 ELSE previous_refresh_hash END, "
      "rotated_at = CASE WHEN refresh_hash = $1 THEN now() ELSE rotated_at END, refresh_hash = $3 "
      "WHERE revoked_at IS NULL AND (refresh_hash = $1 OR (previous_refresh_hash = $1 "
      "AND rotated_at > now() - make_interval(secs => $5::int))) "
      "RETURNING user_id::text, (SELECT email FROM users WHERE users.id = auth_sessions.user_id)",
      {hash, sha256Hex(access), sha256Hex(next), std::to_string(lifetime),
       std::to_string(kRefreshReuseSeconds)});
  if (!rotated) return dbErrorResponse(rotated.error());
  if (rotated->rows.empty()) return authError(400, "refresh_token_not_found", "Invalid Refresh Token");
  const auto& row = rotated->rows[0];
  return jsonResponse(200, sessionReply(access, next, lifetime, row[0].value_or(""), row[1].value_or("")));
}

// Ends the session of the bearer token ("scope=local"), every session of its user (no scope, or
// "scope=global", as the auth service does by default) or every other one ("scope=others").
HttpResponse logout(Connection& conn, const HttpRequest& request) {
  std::string token = bearerToken(request);
  if (token.empty()) return authError(401, "no_authorization", "This endpoint requires a Bearer token");
  if (!request.body.empty()) return authError(400, "validation_failed", "a logout carries no body");
  enum class Scope { kLocal, kGlobal, kOthers } scope;
  if (request.query == "scope=local") {
    scope = Scope::kLocal;
  } else if (request.query.empty() || request.query == "scope=global") {
    scope = Scope::kGlobal;
  } else if (request.query == "scope=others") {
    scope = Scope::kOthers;
  } else {
    return authError(400, "validation_failed", "scope is local, global or others");
  }
  auto session = conn.exec(
      "SELECT id::text, user_id::text FROM auth_sessions WHERE access_hash = $1 AND revoked_at IS NULL",
      {sha256Hex(token)});
  if (!session) return dbErrorResponse(session.error());
  if (session->rows.empty()) return authError(403, "session_not_found", "Session not found");
  const std::string sessionId = *session->rows[0][0];
  const std::string userId = *session->rows[0][1];
  constexpr const char* kRevoke = "UPDATE auth_sessions SET revoked_at = now() WHERE revoked_at IS NULL AND ";
  auto revoked =
      scope == Scope::kLocal ? conn.exec(std::string(kRevoke) + "id = $1::uuid", {sessionId})
      : scope == Scope::kGlobal
          ? conn.exec(std::string(kRevoke) + "user_id = $1::uuid", {userId})
          : conn.exec(std::string(kRevoke) + "user_id = $1::uuid AND id <> $2::uuid", {userId, sessionId});
  if (!revoked) return dbErrorResponse(revoked.error());
  HttpResponse response;
  response.status = 204;
  response.contentType = "";
  return response;
}

}  // namespace

Result<Json> createAuthSession(ServerContext& context, Connection& conn, const std::string& userId) {
  std::string access = randomToken();
  std::string refresh = randomToken();
  int64_t lifetime = context.tokenLifetimeSeconds;
  auto created = conn.exec(
      "INSERT INTO auth_sessions (id, user_id, access_hash, access_expires_at, refresh_hash) "
      "VALUES (gen_random_uuid(), $1::uuid, $2, now() + make_interval(secs => $3::bigint), $4) "
      "RETURNING (SELECT email FROM users WHERE id = $1::uuid)",
      {userId, sha256Hex(access), std::to_string(lifetime), sha256Hex(refresh)});
  if (!created) return failure(created.error().message);
  return sessionReply(access, refresh, lifetime, userId, created->rows[0][0].value_or(""));
}

std::optional<std::string> userOfAccessToken(Connection& conn, std::string_view token) {
  auto found = conn.exec(
      "SELECT user_id::text FROM auth_sessions WHERE access_hash = $1 AND revoked_at IS NULL "
      "AND access_expires_at > now()",
      {sha256Hex(token)});
  if (!found || found->rows.empty() || !found->rows[0][0]) return std::nullopt;
  return *found->rows[0][0];
}

HttpResponse handleAuth(ServerContext& context, const HttpRequest& request) {
  if (request.method != "POST") return authError(405, "method_not_allowed", "only POST is accepted");
  if (!sameSecret(request.header("apikey"), context.anonKey)) {
    return authError(401, "no_api_key", "Invalid API key");
  }
  auto conn = context.db->acquire();
  if (request.path == "/auth/v1/verify") return verify(context, *conn, request);
  if (request.path == "/auth/v1/token") return refresh(context, *conn, request);
  if (request.path == "/auth/v1/logout") return logout(*conn, request);
  return authError(404, "not_found", "no such endpoint");
}

}  // namespace lumora::devserver
