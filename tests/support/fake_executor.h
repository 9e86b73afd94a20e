#pragma once
// A sql::Executor for tests and benchmarks: it writes down every statement
// it is given (text, arguments, rows answered) and either answers them
// itself (canned rows for a query, a canned result for an exec) or hands
// them on to another executor, such as a pool on a real server. Statements
// whose text contains a chosen pattern fail instead, without being handed
// on.
//
// Not safe for concurrent use: give each thread an executor of its own. An
// executor it hands statements on to must outlive it. It may be used for
// any number of statements; Clear() forgets the ones written down.

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sql/executor.h"

namespace testsupport {

class FakeExecutor final : public sql::Executor {
 public:
  // One statement as it was given.
  struct Statement {
    std::string sql;
    std::vector<values::Value> args;
    std::size_t rows = 0;  // rows of the answer to a query that succeeded
    friend bool operator==(const Statement&, const Statement&) = default;
  };

  // Answers every query with `rows` and every exec with `exec_result`.
  FakeExecutor() = default;
  // Hands every statement on to `next` and answers with what it answers.
  // A template so that a fake handing on to another fake is not taken for
  // a copy of it.
  template <std::derived_from<sql::Executor> Next>
  explicit FakeExecutor(Next& next) : next_(&next) {}
  FakeExecutor(FakeExecutor&&) = default;
  FakeExecutor& operator=(FakeExecutor&&) = default;

  // The canned answers; not used when statements are handed on.
  sql::Rows rows;
  sql::ExecResult exec_result;
  // False: nothing is written down (for benchmarks, where the copies would
  // be measured).
  bool record = true;

  // Makes every later statement whose text contains `pattern` fail with
  // `message` ("" matches every statement). Such statements are still
  // written down.
  void FailOn(std::string pattern, std::string message);

  core::Result<sql::Rows> Query(const sql::Context& ctx, std::string_view sql,
                                std::span<const values::Value> args) override;
  core::Result<sql::ExecResult> Exec(const sql::Context& ctx, std::string_view sql,
                                     std::span<const values::Value> args) override;

  // The statements given so far, in order.
  const std::vector<Statement>& statements() const { return statements_; }
  // Their argument counts, and their answers' row counts.
  std::vector<std::size_t> ArgCounts() const;
  std::vector<std::size_t> RowCounts() const;
  // Forgets the statements written down so far.
  void Clear() { statements_.clear(); }

 private:
  struct Failure {
    std::string pattern;
    std::string message;
  };
  // Writes the statement down; the failure it meets, or nullptr.
  const Failure* Note(std::string_view sql, std::span<const values::Value> args);

  sql::Executor* next_ = nullptr;
  std::vector<Failure> failures_;
  std::vector<Statement> statements_;
};

}  // namespace testsupport
