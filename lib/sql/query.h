#pragma once
// Queries of the MySQL dialect as plain data (select, insert, update, delete)
// and query modifiers: functions that add one piece to a query. A query is
// written to text only when it runs or when asked for its text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/core/error.h"
#include "lib/sql/any.h"
#include "lib/sql/executor.h"
#include "lib/sql/expr.h"

namespace sql {

// The kinds of query, numbered as the after-query hooks receive them.
enum class QueryKind : int { kSelect = 1, kInsert = 2, kUpdate = 3, kDelete = 4 };

// A modifier adds one piece (a filter, a join, a loader, a row...) to a query.
// The modifiers the package hands out hold their own values and change
// nothing of their own when applied, so one modifier may be given to any
// number of queries, also on several threads at once; the exception is a
// setter given by name, which refers to the caller's setter (see table.h).
template <class Q>
using Mod = std::function<void(Q&)>;

template <class Q>
using Mods = std::vector<Mod<Q>>;

// A hook a query runs before its statement; it may hand back a changed
// context. The first error stops the query.
using QueryHook = std::function<core::Result<Context>(Context, Executor&)>;

// Runs after a select has scanned its rows, with the record or record list
// the select returned (an Any named like its type).
using Loader = std::function<core::Status(const Context&, Executor&, const Any& result)>;

// The record a preload hook hands related data to: its type's name as
// messages show it, and its Preload operation (empty when the record type
// has none).
struct PreloadOwner {
  std::string_view type_name;
  std::function<core::Status(std::string_view name, const Any& value)> preload;
};

// The result of one select as its preloaders' runs start on it: the rows,
// and the position of each result column by name (the first column of that
// name). Refers to `rows`, which must outlive it; runs keep only positions.
class PreloadResult {
 public:
  explicit PreloadResult(const Rows& r) : rows(r) {
    by_name_.reserve(r.columns.size());
    for (size_t c = 0; c < r.columns.size(); ++c) by_name_.try_emplace(r.columns[c], c);
  }
  std::optional<size_t> Column(std::string_view name) const {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
  }

  const Rows& rows;

 private:
  std::unordered_map<std::string_view, size_t> by_name_;
};

// One run of one preloader: called for every new record with the result and
// the index of the row it came from (a run may span several statements with
// the same select list), then once after the last row. It belongs to that
// run alone and is dropped when the run ends.
class PreloadRun {
 public:
  virtual ~PreloadRun() = default;
  virtual core::Status OnRow(const Context& ctx, const Rows& rows, size_t row, const PreloadOwner& owner) = 0;
  virtual core::Status OnDone(const Context& ctx, Executor& exec) = 0;
};

// A preloader as one statement holds it, once its joins and columns are in
// that statement. Immutable: copies of the query share it, and every run of
// the query starts a run of its own from it.
class AttachedPreload {
 public:
  virtual ~AttachedPreload() = default;
  virtual std::unique_ptr<PreloadRun> Start(const PreloadResult& result) const = 0;
};

// A join clause: "INNER JOIN `t` AS `a` ON (...)".
struct JoinClause {
  std::string type;
  Expr table;
  std::vector<Expr> on;
  void Write(Writer& w) const;
};

// The four queries are plain values: copied with what they hold (the hooks,
// preloaders and loaders are shared, immutable), for one thread at a time
// while being changed and for any number at once while only written out.
struct SelectQuery {
  std::vector<Expr> columns;  // the select list; "*" when empty
  Expr from;                  // `table` AS `alias`
  std::vector<JoinClause> joins;
  std::vector<Expr> where;
  std::vector<Expr> group_by;
  std::vector<Expr> having;
  std::vector<Expr> order_by;
  std::optional<int64_t> limit;
  std::optional<int64_t> offset;

  std::vector<QueryHook> hooks;
  std::vector<std::shared_ptr<const AttachedPreload>> preloaders;
  std::vector<Loader> loaders;
  int preload_joins = 0;  // joins preloaders have added: the next is aliased "<table>_<preload_joins + 1>"

  // "SELECT \n<columns>\nFROM <from>[\n<join>...][\nWHERE a AND b]...\n".
  void Write(Writer& w) const;
};

struct InsertQuery {
  Expr table;                        // `table`
  std::vector<std::string> columns;  // the columns every row writes, in order
  std::vector<std::vector<Expr>> rows;
  std::vector<QueryHook> hooks;

  // "INSERT INTO `t` (`a`, `b`)\nVALUES (?, DEFAULT), (...)\n".
  void Write(Writer& w) const;
};

struct UpdateQuery {
  Expr table;  // `table` AS `alias`
  std::vector<JoinClause> joins;
  std::vector<Expr> set;  // `a` = ? ...
  std::vector<Expr> where;
  std::vector<QueryHook> hooks;

  // "UPDATE <table>[\n<join>...] SET\n<set>[\nWHERE ...]\n".
  void Write(Writer& w) const;
};

struct DeleteQuery {
  Expr table;  // `table`
  Expr using_table;  // `table` AS `alias`, or empty
  std::vector<JoinClause> joins;  // joined to the USING table
  std::vector<Expr> where;
  std::vector<QueryHook> hooks;

  // "DELETE FROM `t`[\nUSING <using>[\n<join>...]][\nWHERE ...]\n".
  // Joins are written after the USING table; a delete that has joins but no
  // USING table is refused with an error and writes nothing, since without
  // its joins it would delete every row its WHERE matches.
  core::Status Write(Writer& w) const;
};

// The conditions of an insert's conflict clause.
struct ConflictClause {
  std::vector<Expr> where;
};

// Adds one condition to a query's WHERE clause; conditions are joined by
// " AND " in the order they were added.
template <class Q>
Mod<Q> WhereMod(Expr condition) {
  return [c = std::move(condition)](Q& q) { q.where.push_back(c); };
}

Mod<SelectQuery> Limit(int64_t n);
Mod<SelectQuery> Offset(int64_t n);
Mod<SelectQuery> OrderBy(Expr e);
// Replaces the select list.
Mod<SelectQuery> Columns(std::vector<Expr> columns);
// Sets a delete's USING table (`table` AS `alias`), which its joins join to.
Mod<DeleteQuery> Using(Expr table);

// Runs hooks in order, each given the context the one before returned.
core::Result<Context> RunQueryHooks(const std::vector<QueryHook>& hooks, Context ctx, Executor& exec);

}  // namespace sql
