// The site's device API ("/api/devices/claim", "/api/devices/config"), recognition, and the
// endpoints behind the connect page (dev sign-in, the user's data key, the confirmation).

#include "contract.h"
#include "recognize.h"
#include "server.h"
#include "site_crypto.h"

namespace lumora::devserver {

namespace {

constexpr std::string_view kSessionCookie = "lumora_session";

HttpResponse siteError(int status, std::string_view message) {
  return jsonResponse(status, {{"error", message}});
}

// A body of the connect page.
std::optional<Json> jsonBody(const HttpRequest& request) {
  auto body = parseBoundedJson(request.body);
  if (!body || !body->is_object()) return std::nullopt;
  return std::move(*body);
}

// A body of the program, with exactly these members.
Expected<Json, HttpResponse> programBody(const HttpRequest& request,
                                         std::initializer_list<std::string_view> members) {
  if (!isJsonContentType(request.header("Content-Type"))) {
    return unexpected(siteError(400, "the body is sent as application/json"));
  }
  auto body = readProgramBody(request.body);
  if (!body) return unexpected(siteError(400, body.error()));
  if (auto exact = hasExactMembers(*body, members); !exact) return unexpected(siteError(400, exact.error()));
  return std::move(*body);
}

HttpResponse claim(Connection& conn, const HttpRequest& request) {
  auto body = programBody(request, {"code", "deviceId", "platform"});
  if (!body) return body.error();
  auto code = stringMember(*body, "code");
  auto deviceId = stringMember(*body, "deviceId");
  auto platform = stringMember(*body, "platform");
  if (!code || !isLinkCode(*code)) return siteError(400, "code must be 32 lower-case hexadecimal digits");
  if (!deviceId || deviceId->empty() || deviceId->size() > 64) return siteError(400, "deviceId is required");
  if (!platform || platform->empty() || platform->size() > 32)
    return siteError(400, "platform is a short text");

  // The first claim of a code names its device; a later claim from another device is refused.
  auto link = conn.exec(
      "INSERT INTO device_links (code, device_id, platform, claimed_at) VALUES ($1, $2, $3, now()) "
      "ON CONFLICT (code) DO UPDATE SET device_id = coalesce(device_links.device_id, EXCLUDED.device_id), "
      "platform = coalesce(device_links.platform, EXCLUDED.platform), claimed_at = now() "
      "RETURNING device_id, user_id::text, wrapped_key, token_hash IS NOT NULL, used_at IS NOT NULL, "
      "created_at < now() - interval '10 minutes'",
      {*code, *deviceId, *platform});
  if (!link) return dbErrorResponse(link.error());
  const auto& row = link->rows[0];
  if (row[0] != *deviceId) return siteError(409, "this link belongs to another device");
  if (row[5] == "t") return siteError(410, "link expired");
  if (row[4] == "t") return siteError(410, "link already used");
  if (!row[1] || !row[2]) return jsonResponse(202, {{"status", "pending"}});

  // The sign-in token is made fresh for each confirmed claim and only its hash is kept; an
  // earlier one that never reached the device stops working.
  std::string tokenHash = randomToken();
  if (auto stored =
          conn.exec("UPDATE device_links SET token_hash = $2 WHERE code = $1", {*code, sha256Hex(tokenHash)});
      !stored) {
    return dbErrorResponse(stored.error());
  }
  // A confirmed device gets its row (the program never creates it); a device connected again
  // after a revocation is no longer revoked.
  auto device = conn.exec(
      "INSERT INTO devices (user_id, id, platform) VALUES ($1::uuid, $2, $3) "
      "ON CONFLICT (user_id, id) DO UPDATE SET revoked_at = NULL, platform = EXCLUDED.platform",
      {*row[1], *deviceId, *platform});
  if (!device) return dbErrorResponse(device.error());
  Json reply = Json::object();
  reply["status"] = "ok";
  reply["tokenHash"] = tokenHash;
  reply["wrappedKey"] = *row[2];
  return jsonResponse(200, reply);
}

HttpResponse confirm(Connection& conn, const HttpRequest& request) {
  auto userId = userOfSiteSession(conn, request);
  if (!userId) return siteError(401, "not signed in");
  auto body = jsonBody(request);
  if (!body) return siteError(400, "the body must be a JSON object");
  auto code = stringMember(*body, "code");
  auto wrapped = stringMember(*body, "wrappedKey");
  if (!code || !isLinkCode(*code)) return siteError(400, "code must be 32 lower-case hexadecimal digits");
  if (!wrapped || !wrapped->starts_with("enc1:") || wrapped->size() > 512) {
    return siteError(400, "wrappedKey must be an enc1 text");
  }
  auto confirmed = confirmLink(conn, *userId, *code, *wrapped);
  if (!confirmed) return siteError(409, confirmed.error());
  return jsonResponse(200, {{"status", "ok"}});
}

HttpResponse devLogin(Connection& conn, const HttpRequest& request) {
  auto body = jsonBody(request);
  auto email = body ? stringMember(*body, "email") : std::nullopt;
  if (!email || email->find('@') == std::string::npos || email->size() > 254) {
    return siteError(400, "a valid e-mail address is required");
  }
  auto existing = conn.exec("SELECT id::text FROM users WHERE email = $1", {*email});
  if (!existing) return dbErrorResponse(existing.error());
  std::string userId;
  if (!existing->rows.empty()) {
    userId = *existing->rows[0][0];
  } else {
    auto created = createUser(conn, *email, "");
    if (!created) return siteError(500, created.error());
    userId = (*created)["id"].get<std::string>();
  }
  auto session = createSiteSession(conn, userId);
  if (!session) return siteError(500, session.error());
  HttpResponse response = jsonResponse(200, {{"email", *email}, {"id", userId}});
  response.headers.emplace_back(
      "Set-Cookie", std::string(kSessionCookie) + "=" + *session + "; Path=/; HttpOnly; SameSite=Strict");
  return response;
}

HttpResponse me(Connection& conn, const HttpRequest& request, bool withKey) {
  auto userId = userOfSiteSession(conn, request);
  if (!userId) return siteError(401, "not signed in");
  auto user = conn.exec("SELECT email, data_key FROM users WHERE id = $1::uuid", {*userId});
  if (!user || user->rows.empty()) return siteError(401, "not signed in");
  Json reply = Json::object();
  reply["email"] = *user->rows[0][0];
  reply["id"] = *userId;
  if (withKey) reply["key"] = *user->rows[0][1];
  HttpResponse response = jsonResponse(200, reply);
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

}  // namespace

bool isLinkCode(std::string_view code) {
  if (code.size() != 32) return false;
  for (char c : code) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<void> confirmLink(Connection& conn, const std::string& userId, const std::string& code,
                         const std::string& wrappedKey) {
  // A link can be confirmed once, by one user, while it is young and unused.
  auto link = conn.exec(
      "INSERT INTO device_links (code, user_id, wrapped_key, confirmed_at) VALUES ($1, $2::uuid, $3, now()) "
      "ON CONFLICT (code) DO UPDATE SET user_id = EXCLUDED.user_id, wrapped_key = EXCLUDED.wrapped_key, "
      "confirmed_at = now() WHERE device_links.user_id IS NULL AND device_links.used_at IS NULL "
      "AND device_links.created_at > now() - interval '10 minutes' RETURNING code",
      {code, userId, wrappedKey});
  if (!link) return failure(link.error().message);
  if (link->rows.empty()) return failure("this link was already confirmed or has expired");
  return {};
}

std::optional<std::string> userOfSiteSession(Connection& conn, const HttpRequest& request) {
  std::string token = request.cookie(kSessionCookie);
  if (token.empty()) return std::nullopt;
  auto found = conn.exec("SELECT user_id::text FROM site_sessions WHERE token_hash = $1", {sha256Hex(token)});
  if (!found || found->rows.empty()) return std::nullopt;
  return found->rows[0][0];
}

Result<std::string> createSiteSession(Connection& conn, const std::string& userId) {
  std::string token = randomToken();
  auto stored = conn.exec("INSERT INTO site_sessions (token_hash, user_id) VALUES ($1, $2::uuid)",
                          {sha256Hex(token), userId});
  if (!stored) return failure(stored.error().message);
  return token;
}

Result<Json> createUser(Connection& conn, const std::string& email, const std::string& dataKey) {
  std::string key = dataKey.empty() ? base64Encode(randomBytes(32)) : dataKey;
  auto decoded = base64Decode(key);
  if (!decoded || decoded->size() != 32) return failure("the data key must be 32 bytes in standard base64");
  auto created = conn.exec(
      "INSERT INTO users (id, email, data_key) VALUES (gen_random_uuid(), $1, $2) RETURNING id::text",
      {email, key});
  if (!created) return failure(created.error().message);
  return Json{{"id", *created->rows[0][0]}, {"email", email}, {"key", key}};
}

HttpResponse handleSiteApi(ServerContext& context, const HttpRequest& request) {
  const std::string& path = request.path;
  if (path == "/api/devices/config" && request.method == "GET") {
    return jsonResponse(200, {{"key", context.anonKey}, {"url", context.publicUrl}});
  }
  auto conn = context.db->acquire();
  if (request.method == "POST") {
    if (path == "/api/devices/claim") return claim(*conn, request);
    // Requests of the page carry JSON; a form posted from another site cannot.
    if (path.starts_with("/api/dev/") || path == "/api/devices/confirm") {
      if (!request.header("Content-Type").starts_with("application/json")) {
        return siteError(415, "JSON requests only");
      }
    }
    if (path == "/api/devices/confirm") return confirm(*conn, request);
    if (path == "/api/dev/login") return devLogin(*conn, request);
    if (path == "/api/dev/logout") {
      std::string token = request.cookie(kSessionCookie);
      if (!token.empty())
        (void)conn->exec("DELETE FROM site_sessions WHERE token_hash = $1", {sha256Hex(token)});
      HttpResponse response = jsonResponse(200, {{"status", "ok"}});
      response.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=; Path=/; Max-Age=0");
      return response;
    }
    if (path == "/api/recognize") {
      std::string token = bearerToken(request);
      if (token.empty() || !userOfAccessToken(*conn, token)) return siteError(401, "invalid token");
      // The site is not the backend: its key stays with the table and auth requests.
      if (!request.header("apikey").empty())
        return siteError(400, "recognition is asked without the apikey header");
      auto body = programBody(request, {"goals", "items"});
      if (!body) return body.error();
      if (auto checked = checkRecognitionRequest(*body); !checked) return siteError(400, checked.error());
      return jsonResponse(200, recognize(*body));
    }
  }
  if (request.method == "GET") {
    if (path == "/api/me") return me(*conn, request, false);
    if (path == "/api/me/key") return me(*conn, request, true);
  }
  return siteError(404, "not found");
}

}  // namespace lumora::devserver
