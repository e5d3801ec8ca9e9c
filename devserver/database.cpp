#include "database.h"

#include <libpq-fe.h>

#include <chrono>
#include <thread>

namespace lumora::devserver {

namespace {

DbError errorOf(PGconn* conn, PGresult* result) {
  DbError error;
  if (result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (state) error.sqlState = state;
    error.message = primary ? primary : PQresultErrorMessage(result);
  } else {
    error.message = PQerrorMessage(conn);
  }
  return error;
}

}  // namespace

Expected<DbRows, DbError> Connection::exec(const std::string& sql, const std::vector<Param>& params) {
  // Parameters go as C strings: a NUL inside one would silently cut the text short.
  for (const Param& param : params) {
    if (param && param->find('\0') != std::string::npos) {
      return unexpected(DbError{"22021", "a text holds the character NUL"});
    }
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& param : params) values.push_back(param ? param->c_str() : nullptr);
  PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                  nullptr, nullptr, 0);
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    DbError error = errorOf(conn_, result);
    PQclear(result);
    return unexpected(std::move(error));
  }
  DbRows rows;
  int count = PQntuples(result);
  int fields = PQnfields(result);
  for (int r = 0; r < count; ++r) {
    std::vector<Param> row;
    for (int f = 0; f < fields; ++f) {
      if (PQgetisnull(result, r, f)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(result, r, f), PQgetlength(result, r, f)));
      }
    }
    rows.rows.push_back(std::move(row));
  }
  const char* affected = PQcmdTuples(result);
  if (affected && *affected) rows.affected = std::stoll(affected);
  PQclear(result);
  return rows;
}

Expected<void, DbError> Connection::execScript(const std::string& sql) {
  PGresult* result = PQexec(conn_, sql.c_str());
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    DbError error = errorOf(conn_, result);
    PQclear(result);
    return unexpected(std::move(error));
  }
  PQclear(result);
  return {};
}

Result<std::unique_ptr<Database>> Database::open(const std::string& conninfo, int connections, int waitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (PQping(conninfo.c_str()) != PQPING_OK) {
    if (std::chrono::steady_clock::now() > deadline) return failure("database does not answer: " + conninfo);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::unique_ptr<Database> db(new Database());
  db->conninfo_ = conninfo;
  for (int i = 0; i < connections; ++i) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string message = PQerrorMessage(conn);
      PQfinish(conn);
      return failure("cannot connect to the database: " + message);
    }
    // Times leave the database as RFC 3339 texts in UTC, as the program's clients expect.
    PGresult* result = PQexec(conn, "SET TIME ZONE 'UTC'");
    PQclear(result);
    db->all_.push_back(conn);
    db->idle_.push_back(conn);
  }
  return db;
}

Database::~Database() {
  for (PGconn* conn : all_) PQfinish(conn);
}

Database::Lease Database::acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [this] { return !idle_.empty(); });
  PGconn* conn = idle_.back();
  idle_.pop_back();
  if (PQstatus(conn) != CONNECTION_OK) {
    PQreset(conn);
    PGresult* result = PQexec(conn, "SET TIME ZONE 'UTC'");
    PQclear(result);
  }
  return Lease(*this, conn);
}

void Database::release(pg_conn* conn) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(conn);
  }
  available_.notify_one();
}

Database::Lease::~Lease() {
  // A statement that failed inside a transaction leaves it aborted; end it before the next user.
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
    PGresult* result = PQexec(conn_, "ROLLBACK");
    PQclear(result);
  }
  db_.release(conn_);
}

}  // namespace lumora::devserver
