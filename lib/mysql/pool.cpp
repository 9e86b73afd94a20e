#include "lib/mysql/pool.h"

#include <mysql.h>

#include <chrono>
#include <utility>

#include "lib/mysql/client_error.h"
#include "lib/mysql/params.h"
#include "lib/mysql/result.h"

namespace mysql {
namespace {

// The connector counts time-outs in whole seconds.
unsigned WholeSeconds(std::chrono::nanoseconds d) {
  return static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(d).count());
}

void SetTimeout(MYSQL* conn, mysql_option option, std::chrono::nanoseconds d) {
  if (d.count() <= 0) return;
  unsigned seconds = WholeSeconds(d);
  mysql_options(conn, option, &seconds);
}

// Reads and drops whatever results a statement still has (a procedure call
// yields a status result after its rows), so the connection is ready for
// the next statement.
void DrainResults(MYSQL_STMT* stmt) {
  while (mysql_stmt_next_result(stmt) == 0) {
    if (mysql_stmt_field_count(stmt) > 0) {
      mysql_stmt_store_result(stmt);
      mysql_stmt_free_result(stmt);
    }
  }
}

}  // namespace

core::Result<std::unique_ptr<Pool>> Pool::Open(std::string_view dsn) {
  auto cfg = ParseDSN(dsn);
  if (!cfg) return std::unexpected(cfg.error());
  return std::unique_ptr<Pool>(new Pool(std::move(*cfg)));
}

Pool::~Pool() {
  for (auto& [sql, cached] : statements_) mysql_stmt_close(cached.stmt);
  if (conn_ != nullptr) mysql_close(conn_);
}

core::Status Pool::Connect() {
  MYSQL* conn = mysql_init(nullptr);
  if (conn == nullptr) return core::Fail("Error 2008 (HY000): MySQL client ran out of memory");
  // TCP always: for "localhost" the connector would otherwise take a local
  // socket.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(conn, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(conn, MYSQL_SET_CHARSET_NAME, config_.charset.empty() ? "utf8mb4" : config_.charset.c_str());
  SetTimeout(conn, MYSQL_OPT_CONNECT_TIMEOUT, config_.timeout);
  SetTimeout(conn, MYSQL_OPT_READ_TIMEOUT, config_.read_timeout);
  SetTimeout(conn, MYSQL_OPT_WRITE_TIMEOUT, config_.write_timeout);
  const char* database = config_.database.empty() ? nullptr : config_.database.c_str();
  if (mysql_real_connect(conn, config_.host.c_str(), config_.user.c_str(), config_.password.c_str(), database,
                         config_.port, nullptr, CLIENT_MULTI_RESULTS) == nullptr) {
    core::Error err = ConnectionError(conn, config_.password);
    mysql_close(conn);
    return std::unexpected(err);
  }
  conn_ = conn;
  return {};
}

core::Status Pool::Ping() {
  if (conn_ == nullptr) return Connect();
  if (mysql_ping(conn_) != 0) return std::unexpected(ConnectionError(conn_, config_.password));
  return {};
}

void Pool::EvictOldest() {
  auto oldest = statements_.begin();
  for (auto it = statements_.begin(); it != statements_.end(); ++it) {
    if (it->second.last_use < oldest->second.last_use) oldest = it;
  }
  mysql_stmt_close(oldest->second.stmt);
  statements_.erase(oldest);
}

core::Result<MYSQL_STMT*> Pool::Prepare(std::string_view sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    it->second.last_use = ++uses_;
    return it->second.stmt;
  }
  MYSQL_STMT* stmt = mysql_stmt_init(conn_);
  if (stmt == nullptr) return std::unexpected(ConnectionError(conn_, config_.password));
  // Lets the result reader size its buffers from the longest value.
  my_bool update_max_length = 1;
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    core::Error err = StatementError(stmt, config_.password);
    mysql_stmt_close(stmt);
    return std::unexpected(err);
  }
  if (statements_.size() >= kStatementCacheSize) EvictOldest();
  statements_.emplace(std::string(sql), Cached{stmt, ++uses_});
  return stmt;
}

core::Result<MYSQL_STMT*> Pool::Execute(std::string_view sql, std::span<const values::Value> args) {
  if (conn_ == nullptr) {
    if (auto st = Connect(); !st) return std::unexpected(st.error());
  }
  auto stmt = Prepare(sql);
  if (!stmt) return stmt;
  unsigned long want = mysql_stmt_param_count(*stmt);
  if (want != args.size()) {
    return core::Fail("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(args.size()));
  }
  BoundParams params(args);
  if (!args.empty() && mysql_stmt_bind_param(*stmt, params.binds()) != 0) {
    return std::unexpected(StatementError(*stmt, config_.password));
  }
  if (mysql_stmt_execute(*stmt) != 0) return std::unexpected(StatementError(*stmt, config_.password));
  return stmt;
}

core::Result<sql::Rows> Pool::Query(const sql::Context&, std::string_view sql, std::span<const values::Value> args) {
  auto stmt = Execute(sql, args);
  if (!stmt) return std::unexpected(stmt.error());
  core::Result<sql::Rows> rows;
  if (mysql_stmt_field_count(*stmt) > 0) rows = ReadRows(*stmt, config_.parse_time, config_.password);
  DrainResults(*stmt);
  return rows;
}

core::Result<sql::ExecResult> Pool::Exec(const sql::Context&, std::string_view sql,
                                         std::span<const values::Value> args) {
  auto stmt = Execute(sql, args);
  if (!stmt) return std::unexpected(stmt.error());
  sql::ExecResult result;
  if (mysql_stmt_field_count(*stmt) > 0) {
    mysql_stmt_store_result(*stmt);
    mysql_stmt_free_result(*stmt);
  } else {
    result.rows_affected = mysql_stmt_affected_rows(*stmt);
  }
  result.last_insert_id = mysql_stmt_insert_id(*stmt);
  DrainResults(*stmt);
  return result;
}

}  // namespace mysql
