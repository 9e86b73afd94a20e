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
// and the switches for skipping hooks. Copied freely; hooks may hand back a
// changed copy.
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

struct ExecResult {
  uint64_t rows_affected = 0;
  uint64_t last_insert_id = 0;
};

// Runs statements. "?" in the text stands for the arguments, in order.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual core::Result<Rows> Query(const Context& ctx, std::string_view sql, std::span<const values::Value> args) = 0;
  virtual core::Result<ExecResult> Exec(const Context& ctx, std::string_view sql,
                                        std::span<const values::Value> args) = 0;
};

// The condition of a one-row query that found no row. Recognise it with
// err.Is(ErrNoRows()), also when wrapped.
const core::Error& ErrNoRows();

}  // namespace sql
