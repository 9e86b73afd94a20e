#pragma once
// The boundary between the query builder and a database client: a context
// that travels with every query, and the executor that runs statement text
// with bound arguments and hands back whole results.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/sql/store.h"
#include "lib/values/values.h"

namespace sql {

// What a query carries besides its text: the store its records are made in
// and the switches for skipping hooks. A plain value, copied freely; hooks
// may hand back a changed copy. It refers to its store, which must outlive
// every copy, and so it is used on the store's thread.
struct Context {
  Store* store = nullptr;
  bool skip_model_hooks = false;
  bool skip_query_hooks = false;

  explicit Context(Store& s) : store(&s) {}
};

// A whole result: the column names in select-list order, then the rows, each
// one cell a column. A SQL NULL is std::monostate.
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<values::Value>> rows;
};

// What a statement without a result did.
struct ExecResult {
  uint64_t rows_affected = 0;
  uint64_t last_insert_id = 0;
};

// Runs statements. "?" in the text stands for the arguments, in order.
//
// The query builder calls an executor on the thread that runs the query, one
// call after another, and keeps no reference to it past the call it was
// handed to: the executor must outlive that call only. The text and the
// arguments are needed only while a call runs; what it returns is the
// caller's own.
//
// Whether one executor may take calls from several threads at once (a Query
// on one thread while an Exec runs on another) is for each implementation to
// state: mysql::Pool may, each call running on a connection of its own, and
// so may the tests' FakeExecutor; an executor that says nothing of threads is
// for one thread at a time. Either way, an executor is used again and again
// until destroyed.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs a statement that yields rows and returns all of them, or the
  // statement's error.
  virtual core::Result<Rows> Query(const Context& ctx, std::string_view sql, std::span<const values::Value> args) = 0;
  // Runs a statement for what it changes (insert, update, delete) and
  // returns the rows it changed and the id it generated, or its error.
  virtual core::Result<ExecResult> Exec(const Context& ctx, std::string_view sql,
                                        std::span<const values::Value> args) = 0;
};

// The condition of a one-row query that found no row. Recognise it with
// err.Is(ErrNoRows()), also when wrapped.
const core::Error& ErrNoRows();

}  // namespace sql
