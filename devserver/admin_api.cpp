// The test-only admin interface under "/admin/", behind the admin token given at start.

#include "server.h"
#include "site_crypto.h"
#include "tables.h"

namespace lumora::devserver {

namespace {

HttpResponse adminError(int status, std::string_view message) {
  return jsonResponse(status, {{"error", message}});
}

HttpResponse reset(ServerContext& context, Connection& conn) {
  std::string sql = "TRUNCATE users, site_sessions, auth_sessions, device_links";
  for (const Table& table : tables()) sql += ", " + quoted(table.name);
  if (auto done = conn.exec(sql + " CASCADE"); !done) return dbErrorResponse(done.error());
  context.faults.clear();
  context.log.clear();
  context.tokenLifetimeSeconds = 3600;
  context.wakeDelayed();
  return jsonResponse(200, {{"status", "ok"}});
}

HttpResponse createUserWithSession(Connection& conn, const Json& body) {
  auto email = stringMember(body, "email");
  if (!email || email->empty()) return adminError(400, "email is required");
  auto user = createUser(conn, *email, stringMember(body, "key").value_or(""));
  if (!user) return adminError(400, user.error());
  auto session = createSiteSession(conn, (*user)["id"].get<std::string>());
  if (!session) return adminError(500, session.error());
  (*user)["siteSession"] = *session;
  return jsonResponse(200, *user);
}

HttpResponse confirmLinkAs(Connection& conn, const Json& body) {
  auto userId = stringMember(body, "userId");
  auto code = stringMember(body, "code");
  if (!userId || !code || !isLinkCode(*code)) return adminError(400, "userId and a link code are required");
  std::string wrapped;
  if (auto given = stringMember(body, "wrappedKey")) {
    wrapped = *given;
  } else if (auto secret = stringMember(body, "secret")) {
    auto key = conn.exec("SELECT data_key FROM users WHERE id = $1::uuid", {*userId});
    if (!key || key->rows.empty()) return adminError(404, "no such user");
    auto sealed = wrapDataKey(*key->rows[0][0], *secret, *code);
    if (!sealed) return adminError(400, "the secret must be 32 bytes in URL-safe base64 without padding");
    wrapped = *sealed;
  } else {
    return adminError(400, "secret or wrappedKey is required");
  }
  auto confirmed = confirmLink(conn, *userId, *code, wrapped);
  if (!confirmed) return adminError(409, confirmed.error());
  return jsonResponse(200, {{"code", *code}, {"wrappedKey", wrapped}});
}

HttpResponse links(Connection& conn) {
  auto rows = conn.exec(
      "SELECT row_to_json(t)::text FROM (SELECT code, device_id, platform, user_id, wrapped_key, "
      "confirmed_at, claimed_at, used_at, created_at FROM device_links ORDER BY created_at, code) t");
  if (!rows) return dbErrorResponse(rows.error());
  Json all = Json::array();
  for (const auto& row : rows->rows) {
    Json link = parseJsonStrict(row[0].value_or("null")).value_or(nullptr);
    link["digits"] = linkDigits(link["code"].get<std::string>());
    all.push_back(std::move(link));
  }
  return jsonResponse(200, all);
}

// Inserts one row with the members given, bypassing scoping and faults.
HttpResponse insertRow(Connection& conn, const Json& body) {
  auto tableName = stringMember(body, "table");
  auto userId = stringMember(body, "userId");
  const Json* row = member(body, "row");
  const Table* table = tableName ? findTable(*tableName) : nullptr;
  if (!table || !userId || !row || !row->is_object())
    return adminError(400, "table, userId and row are required");
  std::vector<Param> params = {*userId};
  std::string names = "\"user_id\"";
  std::string values = "$1::uuid";
  for (const auto& [name, value] : row->items()) {
    const Column* column = findColumn(table->columns, name);
    if (!column || column->name == "user_id") return adminError(400, "unknown column " + name);
    if (value.is_object() || value.is_array()) return adminError(400, "bad value for " + name);
    params.push_back(
        value.is_null() ? Param() : Param(value.is_string() ? value.get<std::string>() : dumpCompact(value)));
    names += ", " + quoted(column->name);
    values += ", $" + std::to_string(params.size()) + std::string(sqlCast(column->type));
  }
  auto inserted = conn.exec("WITH r AS (INSERT INTO " + quoted(table->name) + " (" + names + ") VALUES (" +
                                values + ") RETURNING *) SELECT row_to_json(r)::text FROM r",
                            params);
  if (!inserted) return dbErrorResponse(inserted.error());
  return jsonResponse(200, parseJsonStrict(*inserted->rows[0][0]).value_or(nullptr));
}

HttpResponse updateRow(Connection& conn, const Json& body) {
  auto tableName = stringMember(body, "table");
  auto userId = stringMember(body, "userId");
  auto id = stringMember(body, "id");
  const Json* members = member(body, "members");
  const Table* table = tableName ? findTable(*tableName) : nullptr;
  if (!table || !userId || !id || !members || !members->is_object() || members->empty()) {
    return adminError(400, "table, userId, id and members are required");
  }
  std::vector<Param> params = {*userId, *id};
  std::string updates;
  for (const auto& [name, value] : members->items()) {
    const Column* column = findColumn(table->columns, name);
    if (!column || column->name == "user_id") return adminError(400, "unknown column " + name);
    if (value.is_object() || value.is_array()) return adminError(400, "bad value for " + name);
    params.push_back(
        value.is_null() ? Param() : Param(value.is_string() ? value.get<std::string>() : dumpCompact(value)));
    updates += (updates.empty() ? "" : ", ") + quoted(column->name) + " = $" + std::to_string(params.size()) +
               std::string(sqlCast(column->type));
  }
  auto updated = conn.exec("WITH r AS (UPDATE " + quoted(table->name) + " SET " + updates +
                               " WHERE \"user_id\" = $1::uuid AND \"id\" = $2 RETURNING *) "
                               "SELECT row_to_json(r)::text FROM r",
                           params);
  if (!updated) return dbErrorResponse(updated.error());
  if (updated->rows.empty()) return adminError(404, "no such row");
  return jsonResponse(200, parseJsonStrict(*updated->rows[0][0]).value_or(nullptr));
}

HttpResponse readRows(Connection& conn, const HttpRequest& request) {
  std::string tableName;
  std::string userId;
  for (const auto& part : {std::string("table="), std::string("user_id=")}) {
    size_t at = ("&" + request.query).find("&" + part);
    if (at == std::string::npos) continue;
    size_t start = at + part.size();
    size_t end = request.query.find('&', start);
    std::string value =
        request.query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    (part == "table=" ? tableName : userId) = value;
  }
  const Table* table = findTable(tableName);
  if (!table) return adminError(400, "unknown table \"" + tableName + "\"");
  std::string sql = "SELECT row_to_json(t)::text FROM " + quoted(table->name) + " t";
  std::vector<Param> params;
  if (!userId.empty()) {
    sql += " WHERE t.\"user_id\" = $1::uuid";
    params.emplace_back(userId);
  }
  auto rows = conn.exec(sql + " ORDER BY t.\"user_id\", t.\"id\"", params);
  if (!rows) return dbErrorResponse(rows.error());
  Json all = Json::array();
  for (const auto& row : rows->rows)
    all.push_back(parseJsonStrict(row[0].value_or("null")).value_or(nullptr));
  return jsonResponse(200, all);
}

}  // namespace

HttpResponse handleAdmin(ServerContext& context, const HttpRequest& request) {
  if (!sameSecret(request.header("X-Admin-Token"), context.adminToken))
    return adminError(401, "admin token required");
  const std::string& path = request.path;
  if (request.method == "GET" && path == "/admin/log") return jsonResponse(200, context.log.entries());
  Json body = Json::object();
  if (request.method == "POST" && !request.body.empty()) {
    auto parsed = parseJsonStrict(request.body);
    if (!parsed || !parsed->is_object()) return adminError(400, "the body must be a JSON object");
    body = *parsed;
  }
  if (request.method == "POST" && path == "/admin/log/clear") {
    context.log.clear();
    return jsonResponse(200, {{"status", "ok"}});
  }
  if (request.method == "POST" && path == "/admin/faults") {
    if (auto added = context.faults.add(body); !added) return adminError(400, added.error());
    return jsonResponse(200, {{"status", "ok"}});
  }
  if (request.method == "POST" && path == "/admin/settings") {
    if (auto lifetime = int64Member(body, "tokenLifetimeSeconds")) context.tokenLifetimeSeconds = *lifetime;
    return jsonResponse(200, {{"tokenLifetimeSeconds", context.tokenLifetimeSeconds.load()}});
  }
  auto conn = context.db->acquire();
  if (request.method == "GET") {
    if (path == "/admin/links") return links(*conn);
    if (path == "/admin/rows") return readRows(*conn, request);
  }
  if (request.method == "POST") {
    if (path == "/admin/reset") return reset(context, *conn);
    if (path == "/admin/users") return createUserWithSession(*conn, body);
    if (path == "/admin/signin") {
      auto userId = stringMember(body, "userId");
      if (!userId) return adminError(400, "userId is required");
      auto session = createAuthSession(context, *conn, *userId);
      if (!session) return adminError(400, session.error());
      return jsonResponse(200, *session);
    }
    if (path == "/admin/links/confirm") return confirmLinkAs(*conn, body);
    if (path == "/admin/rows") return insertRow(*conn, body);
    if (path == "/admin/rows/update") return updateRow(*conn, body);
  }
  return adminError(404, "no such admin endpoint");
}

}  // namespace lumora::devserver
