#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "expected.h"
#include "util/result.h"

struct pg_conn;

namespace lumora::devserver {

// A bound parameter: a text, or SQL NULL.
using Param = std::optional<std::string>;

struct DbRows {
  std::vector<std::vector<Param>> rows;
  int64_t affected = 0;  // rows changed by INSERT, UPDATE or DELETE
};

struct DbError {
  std::string sqlState;  // five characters, for example "23505"; empty when the connection failed
  std::string message;
};

// One borrowed connection. Statements run with every value as a bound parameter; the SQL text
// itself never contains outside input.
class Connection {
 public:
  explicit Connection(pg_conn* conn) : conn_(conn) {}
  Expected<DbRows, DbError> exec(const std::string& sql, const std::vector<Param>& params = {});
  // Runs a script without parameters (the schema file).
  Expected<void, DbError> execScript(const std::string& sql);

 private:
  pg_conn* conn_;
};

// A small pool of connections to PostgreSQL, shared by the server's threads.
class Database {
 public:
  // Waits up to waitMs for the server to accept connections.
  static Result<std::unique_ptr<Database>> open(const std::string& conninfo, int connections, int waitMs);
  ~Database();

  class Lease {
   public:
    Lease(Database& db, pg_conn* conn) : db_(db), conn_(conn) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection* operator->() { return &connection_; }
    Connection& operator*() { return connection_; }

   private:
    Database& db_;
    pg_conn* conn_;
    Connection connection_{conn_};
  };

  Lease acquire();

 private:
  Database() = default;
  void release(pg_conn* conn);

  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<pg_conn*> idle_;
  std::vector<pg_conn*> all_;
  std::string conninfo_;
};

}  // namespace lumora::devserver
