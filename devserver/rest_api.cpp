// The table interface under "/rest/v1/": filters in the query string, JSON rows in and out, every
// row scoped to the user of the bearer token. Names reach SQL only after they were found in the
// table catalogue; every value is a bound parameter.

#include <optional>
#include <set>

#include "contract.h"
#include "rest_query.h"
#include "server.h"
#include "tables.h"

namespace lumora::devserver {

namespace {

struct Prefer {
  bool representation = false;
  bool mergeDuplicates = false;
  bool ignoreDuplicates = false;
};

Prefer parsePrefer(const std::string& header) {
  Prefer prefer;
  size_t start = 0;
  while (start <= header.size()) {
    size_t comma = header.find(',', start);
    std::string token = header.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!token.empty() && token.front() == ' ') token.erase(token.begin());
    while (!token.empty() && token.back() == ' ') token.pop_back();
    if (token == "return=representation") prefer.representation = true;
    if (token == "resolution=merge-duplicates") prefer.mergeDuplicates = true;
    if (token == "resolution=ignore-duplicates") prefer.ignoreDuplicates = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return prefer;
}

// Builds the parts of one statement; parameter $1 is always the user id.
class Statement {
 public:
  explicit Statement(const std::string& userId) { params_.emplace_back(userId); }
  std::string bind(Param value, ColumnType type) {
    params_.push_back(std::move(value));
    return "$" + std::to_string(params_.size()) + std::string(sqlCast(type));
  }
  const std::vector<Param>& params() const { return params_; }

 private:
  std::vector<Param> params_;
};

struct RestError {
  int status;
  std::string code;
  std::string message;
};

using Checked = Expected<std::string, RestError>;

RestError unknownColumn(const Table& table, std::string_view column) {
  return {400, "42703", "column " + std::string(table.name) + "." + std::string(column) + " does not exist"};
}

Checked conditionSql(const Table& table, const std::vector<Column>& columns, const Condition& condition,
                     Statement& statement) {
  const Column* column = findColumn(columns, condition.column);
  if (!column) return unexpected(unknownColumn(table, condition.column));
  std::string name = quoted(column->name);
  if (condition.op != FilterOp::kIsNull) {
    if (condition.value.find('\0') != std::string::npos) {
      return unexpected(RestError{400, "22P05", "a filter value holds the character NUL"});
    }
    // Times in filters are written as the rows of the table write them.
    TimeForm form = timeFormOf(table.name);
    if (column->type == ColumnType::kTimestamp && !hasTimeForm(condition.value, form)) {
      return unexpected(RestError{400, "22007",
                                  "the time \"" + condition.value + "\" in a filter on " +
                                      std::string(table.name) + "." + std::string(column->name) + " is not " +
                                      std::string(timeFormName(form))});
    }
  }
  switch (condition.op) {
    case FilterOp::kIsNull:
      return name + " IS NULL";
    case FilterOp::kEq:
      return name + " = " + statement.bind(condition.value, column->type);
    case FilterOp::kNeq:
      return name + " <> " + statement.bind(condition.value, column->type);
    case FilterOp::kLt:
      return name + " < " + statement.bind(condition.value, column->type);
    case FilterOp::kGt:
      return name + " > " + statement.bind(condition.value, column->type);
  }
  return unexpected(RestError{400, "PGRST100", "unknown operator"});
}

Checked whereSql(const Table& table, const std::vector<Column>& columns, const RestQuery& query,
                 Statement& statement) {
  std::string sql = "\"user_id\" = $1::uuid";
  for (const auto& filter : query.filters) {
    if (const auto* condition = std::get_if<Condition>(&filter)) {
      auto part = conditionSql(table, columns, *condition, statement);
      if (!part) return part;
      sql += " AND " + *part;
    } else {
      const auto& group = std::get<AnyOf>(filter);
      std::string any;
      for (const Condition& member : group.conditions) {
        auto part = conditionSql(table, columns, member, statement);
        if (!part) return part;
        any += (any.empty() ? "" : " OR ") + *part;
      }
      sql += " AND (" + any + ")";
    }
  }
  return sql;
}

Checked selectList(const Table& table, const std::vector<Column>& columns, const RestQuery& query) {
  std::string sql;
  if (query.select.empty()) {
    for (const Column& column : columns) sql += (sql.empty() ? "" : ", ") + quoted(column.name);
    return sql;
  }
  std::set<std::string> seen;
  for (const std::string& name : query.select) {
    const Column* column = findColumn(columns, name);
    if (!column) return unexpected(unknownColumn(table, name));
    if (!seen.insert(name).second) continue;
    sql += (sql.empty() ? "" : ", ") + quoted(column->name);
  }
  return sql;
}

// A JSON member as a bound text value for the column. Each column takes only the JSON type it
// stands for (a text column no number, a boolean no text), and a time only in the form the
// program writes for the table, so the database never gets to interpret a value generously.
Expected<Param, RestError> paramOf(const Table& table, const Column& column, const Json& value) {
  auto refuse = [&](std::string_view wanted) {
    return unexpected(RestError{400, "22P02",
                                "invalid value " + dumpCompact(value) + " for column " +
                                    std::string(table.name) + "." + std::string(column.name) + ": " +
                                    std::string(wanted) + " or null expected"});
  };
  if (value.is_null()) return Param();
  switch (column.type) {
    case ColumnType::kText:
    case ColumnType::kUuid:
      if (!value.is_string()) return refuse("a JSON string");
      return Param(value.get<std::string>());
    case ColumnType::kTimestamp: {
      TimeForm form = timeFormOf(table.name);
      if (!value.is_string() || !hasTimeForm(value.get_ref<const std::string&>(), form)) {
        return refuse("a time " + std::string(timeFormName(form)));
      }
      return Param(value.get<std::string>());
    }
    case ColumnType::kBoolean:
      if (!value.is_boolean()) return refuse("a JSON boolean");
      return Param(value.get<bool>() ? "true" : "false");
    case ColumnType::kInteger:
      if (!value.is_number_integer()) return refuse("a JSON integer");
      return Param(dumpCompact(value));
  }
  return refuse("a value");
}

// Members of a row sent by the client: every name a visible column. Rows never carry "user_id"
// (the backend assigns them to the user of the token); checkTableWrite refuses it before.
Expected<std::vector<std::pair<const Column*, Param>>, RestError> rowMembers(
    const Table& table, const std::vector<Column>& columns, const Json& row) {
  if (!row.is_object()) return unexpected(RestError{400, "PGRST102", "every row must be a JSON object"});
  std::vector<std::pair<const Column*, Param>> members;
  for (const auto& [name, value] : row.items()) {
    const Column* column = findColumn(columns, name);
    if (!column) {
      return unexpected(RestError{400, "PGRST204",
                                  "Could not find the '" + name + "' column of '" + std::string(table.name) +
                                      "' in the schema cache"});
    }
    auto param = paramOf(table, *column, value);
    if (!param) return unexpected(param.error());
    members.emplace_back(column, std::move(*param));
  }
  return members;
}

HttpResponse fromError(const RestError& error) {
  return errorResponse(error.status, error.code, error.message);
}

// Runs a statement whose rows are single JSON texts and gives them as one JSON array.
Expected<Json, HttpResponse> jsonRows(Connection& conn, const std::string& sql, const Statement& statement) {
  auto result = conn.exec(sql, statement.params());
  if (!result) return unexpected(dbErrorResponse(result.error()));
  Json rows = Json::array();
  for (const auto& row : result->rows) {
    auto parsed = row.empty() || !row[0] ? std::nullopt : parseJsonStrict(*row[0]);
    rows.push_back(parsed ? *parsed : Json(nullptr));
  }
  return rows;
}

HttpResponse handleGet(Connection& conn, const Table& table, const std::vector<Column>& columns,
                       const RestQuery& query, const std::string& userId) {
  if (!query.onConflict.empty()) return errorResponse(400, "PGRST100", "on_conflict is only for POST");
  Statement statement(userId);
  auto select = selectList(table, columns, query);
  if (!select) return fromError(select.error());
  auto where = whereSql(table, columns, query, statement);
  if (!where) return fromError(where.error());
  std::string sql = "SELECT " + *select + " FROM " + quoted(table.name) + " WHERE " + *where;
  std::string order;
  for (const OrderTerm& term : query.order) {
    const Column* column = findColumn(columns, term.column);
    if (!column) return fromError(unknownColumn(table, term.column));
    order += (order.empty() ? "" : ", ") + quoted(column->name) + (term.descending ? " DESC" : " ASC");
  }
  if (!order.empty()) sql += " ORDER BY " + order;
  if (query.limit) sql += " LIMIT " + std::to_string(*query.limit);
  auto rows = jsonRows(conn, "SELECT row_to_json(t)::text FROM (" + sql + ") t", statement);
  if (!rows) return rows.error();
  return jsonResponse(200, *rows);
}

HttpResponse handlePost(Connection& conn, const Table& table, const std::vector<Column>& columns,
                        const RestQuery& query, const Prefer& prefer, const Json& rows,
                        const std::string& userId) {
  if (!query.filters.empty() || !query.order.empty() || query.limit) {
    return errorResponse(400, "PGRST100", "filters, order and limit are not accepted by POST");
  }
  auto select = selectList(table, columns, query);
  if (!select) return fromError(select.error());

  const std::vector<std::string>& conflict = query.onConflict;
  std::string target;
  for (const std::string& name : conflict) {
    const Column* column = findColumn(columns, name);
    if (!column) return fromError(unknownColumn(table, name));
    target += (target.empty() ? "" : ", ") + quoted(column->name);
  }

  // checkTableWrite lets through exactly one row, upserted on (user_id, id): one statement, which
  // needs no transaction of its own.
  auto members = rowMembers(table, columns, rows[0]);
  if (!members) return fromError(members.error());
  Statement statement(userId);
  std::string names = "\"user_id\"";
  std::string values = "$1::uuid";
  std::string updates;
  for (auto& [column, value] : *members) {
    names += ", " + quoted(column->name);
    values += ", " + statement.bind(value, column->type);
    if (std::ranges::find(conflict, std::string(column->name)) == conflict.end()) {
      updates += (updates.empty() ? "" : ", ") + quoted(column->name) + " = EXCLUDED." + quoted(column->name);
    }
  }
  std::string sql = "INSERT INTO " + quoted(table.name) + " (" + names + ") VALUES (" + values + ")";
  if (prefer.mergeDuplicates && !updates.empty()) {
    sql += " ON CONFLICT (" + target + ") DO UPDATE SET " + updates;
  } else if (prefer.mergeDuplicates || prefer.ignoreDuplicates) {
    sql += " ON CONFLICT (" + target + ") DO NOTHING";
  }
  sql = "WITH r AS (" + sql + " RETURNING *) SELECT row_to_json(t)::text FROM (SELECT " + *select +
        " FROM r) t";
  auto returned = jsonRows(conn, sql, statement);
  if (!returned) return returned.error();
  if (!prefer.representation) {
    HttpResponse response;
    response.status = 201;
    response.contentType = "";
    return response;
  }
  return jsonResponse(201, *returned);
}

HttpResponse handlePatch(Connection& conn, const Table& table, const std::vector<Column>& columns,
                         const RestQuery& query, const Prefer& prefer, const Json& body,
                         const std::string& userId) {
  auto members = rowMembers(table, columns, body);
  if (!members) return fromError(members.error());
  auto select = selectList(table, columns, query);
  if (!select) return fromError(select.error());
  Statement statement(userId);
  std::string updates;
  for (auto& [column, value] : *members) {
    updates +=
        (updates.empty() ? "" : ", ") + quoted(column->name) + " = " + statement.bind(value, column->type);
  }
  auto where = whereSql(table, columns, query, statement);
  if (!where) return fromError(where.error());
  std::string sql = "WITH r AS (UPDATE " + quoted(table.name) + " SET " + updates + " WHERE " + *where +
                    " RETURNING *) SELECT row_to_json(t)::text FROM (SELECT " + *select + " FROM r) t";
  auto rows = jsonRows(conn, sql, statement);
  if (!rows) return rows.error();
  if (!prefer.representation) {
    HttpResponse response;
    response.status = 204;
    response.contentType = "";
    return response;
  }
  return jsonResponse(200, *rows);
}

}  // namespace

HttpResponse handleRest(ServerContext& context, const HttpRequest& request) {
  std::string tableName = request.path.substr(std::string_view("/rest/v1/").size());
  if (!sameSecret(request.header("apikey"), context.anonKey)) {
    return errorResponse(401, "PGRST301", "Invalid API key");
  }
  auto conn = context.db->acquire();
  std::string token = bearerToken(request);
  std::optional<std::string> userId = token.empty() ? std::nullopt : userOfAccessToken(*conn, token);
  if (!userId) return errorResponse(401, "PGRST301", "JWT expired or invalid");

  const Table* table = findTable(tableName);
  if (!table) {
    return errorResponse(400, "42P01", "relation \"public." + tableName + "\" does not exist");
  }
  auto query = parseRestQuery(request.query);
  if (!query) return errorResponse(400, "PGRST100", query.error());
  std::vector<Column> columns = visibleColumns(*table, context.faults.takeVariants(request, table->name));
  Prefer prefer = parsePrefer(request.header("Prefer"));

  if (request.method == "GET") {
    if (!request.body.empty()) return errorResponse(400, "PGRST100", "a GET request carries no body");
    return handleGet(*conn, *table, columns, *query, *userId);
  }
  if (request.method != "POST" && request.method != "PATCH") {
    return errorResponse(405, "PGRST117", "method not allowed");
  }
  if (!isJsonContentType(request.header("Content-Type"))) {
    return errorResponse(400, "PGRST102", "a body is sent with Content-Type: application/json");
  }
  auto body = readProgramBody(request.body);
  if (!body) return errorResponse(400, "PGRST102", body.error());
  auto write = checkTableWrite({.method = request.method,
                                .table = table->name,
                                .query = *query,
                                .mergeDuplicates = prefer.mergeDuplicates,
                                .ignoreDuplicates = prefer.ignoreDuplicates,
                                .body = *body});
  if (!write) return errorResponse(400, "PGRST100", write.error());
  if (request.method == "POST") return handlePost(*conn, *table, columns, *query, prefer, *body, *userId);
  return handlePatch(*conn, *table, columns, *query, prefer, *body, *userId);
}

}  // namespace lumora::devserver
