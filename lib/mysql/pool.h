#pragma once
// The database handle of the programs: opened from a connection string,
// connected on first use, and the executor of every query. It holds one
// connection and keeps each statement prepared, keyed by its text, so a
// query run again reuses its statement. For one thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "lib/core/error.h"
#include "lib/mysql/dsn.h"
#include "lib/sql/executor.h"
#include "lib/values/values.h"

struct st_mysql;
struct st_mysql_stmt;

namespace mysql {

class Pool : public sql::Executor {
 public:
  // Parses `dsn` (see ParseDSN); does not connect yet.
  static core::Result<std::unique_ptr<Pool>> Open(std::string_view dsn);

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Closes every statement and the connection.
  ~Pool() override;

  // Connects if not connected (always over TCP, also for "localhost") and
  // checks that the server answers. Fails with the connector's error, e.g.
  // "Error 1045 (28000): Access denied for user ...".
  core::Status Ping();

  // Runs a statement with `args` bound to its "?" placeholders and returns
  // its whole result (no rows and no columns for a statement without one).
  core::Result<sql::Rows> Query(const sql::Context& ctx, std::string_view sql,
                                std::span<const values::Value> args) override;

  // Runs a statement and returns the rows it changed and the last id it
  // generated; a result it yields is discarded.
  core::Result<sql::ExecResult> Exec(const sql::Context& ctx, std::string_view sql,
                                     std::span<const values::Value> args) override;

  // The parsed connection string.
  const Config& config() const { return config_; }

  // Statements kept prepared at most; the one used longest ago is closed to
  // make room.
  static constexpr size_t kStatementCacheSize = 256;

 private:
  struct Cached {
    st_mysql_stmt* stmt;
    uint64_t last_use;
  };
  // Looks statements up by the caller's text without copying it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  explicit Pool(Config config) : config_(std::move(config)) {}
  core::Status Connect();
  core::Result<st_mysql_stmt*> Prepare(std::string_view sql);
  core::Result<st_mysql_stmt*> Execute(std::string_view sql, std::span<const values::Value> args);
  void EvictOldest();

  Config config_;
  st_mysql* conn_ = nullptr;
  std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> statements_;
  uint64_t uses_ = 0;
};

}  // namespace mysql
