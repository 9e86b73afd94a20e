#pragma once
// A sql::Executor for tests and benchmarks: it writes down every statement
// it is given (text, arguments, rows answered) and either answers them
// itself (canned rows for a query, a canned result for an exec) or hands
// them on to another executor, such as a pool on a real server. Statements
// that match a chosen pattern fail instead, without being handed on, or
// wait until the test lets them go on, so a test can hold one caller in a
// statement while others go ahead. A statement matches a pattern when its
// text or one of its string arguments contains it ("" matches every
// statement).
//
// Safe for concurrent use: any number of threads may run statements on one
// executor at once (an executor it hands them on to must then be too), while
// another thread holds, releases, interrupts and reads what was written
// down. The public fields (the canned answers and `record`) are set before
// statements run and not changed while any runs. An executor it hands
// statements on to must outlive it. It may be used for any number of
// statements; Clear() forgets the ones written down. Moved, never copied; a
// moved-from executor may only be destroyed.

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/mutex.h"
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
  FakeExecutor() : state_(std::make_unique<State>()) {}
  // Hands every statement on to `next` and answers with what it answers.
  // A template so that a fake handing on to another fake is not taken for
  // a copy of it.
  template <std::derived_from<sql::Executor> Next>
  explicit FakeExecutor(Next& next) : next_(&next), state_(std::make_unique<State>()) {}
  FakeExecutor(FakeExecutor&&) = default;
  FakeExecutor& operator=(FakeExecutor&&) = default;

  // The canned answers; not used when statements are handed on.
  sql::Rows rows;
  sql::ExecResult exec_result;
  // False: nothing is written down (for benchmarks, where the copies would
  // be measured).
  bool record = true;

  // Makes every later statement that matches `pattern` fail with `message`.
  // Such statements are still written down.
  void FailOn(std::string pattern, std::string message);

  // Makes every later statement that matches `pattern` wait, once written
  // down and before it fails, is answered or is handed on, until
  // Release(pattern) or Interrupt().
  void Hold(std::string pattern);
  // Lets the statements held for `pattern` go on; later ones no longer wait
  // for it.
  void Release(std::string_view pattern);
  // Fails the statements held now and every later one with
  // ErrInterrupted(), as a database client does once told to abandon its
  // work. A statement already handed on is not cut short. Used again, it
  // does nothing more.
  void Interrupt();
  // The condition of a statement failed by Interrupt(); recognise it with
  // err.Is(ErrInterrupted()).
  static const core::Error& ErrInterrupted();

  // The calls for statements matching `pattern` that have not returned yet
  // (held, or being answered or handed on).
  std::size_t Running(std::string_view pattern) const;

  core::Result<sql::Rows> Query(const sql::Context& ctx, std::string_view sql,
                                std::span<const values::Value> args) override;
  core::Result<sql::ExecResult> Exec(const sql::Context& ctx, std::string_view sql,
                                     std::span<const values::Value> args) override;

  // The statements given so far, in the order they came.
  std::vector<Statement> statements() const;
  // Their argument counts, and their answers' row counts.
  std::vector<std::size_t> ArgCounts() const;
  std::vector<std::size_t> RowCounts() const;
  // Forgets the statements written down so far.
  void Clear();

 private:
  struct Failure {
    std::string pattern;
    std::string message;
  };
  // One statement in a call, from its start to its return.
  struct Call {
    std::string_view sql;
    std::span<const values::Value> args;
    std::size_t written = static_cast<std::size_t>(-1);  // its place in `statements`, once written down
  };
  // What the calls share; behind a pointer so that the executor moves.
  struct State {
    mutable core::Mutex mu;
    core::CondVar released;  // a hold was let go, or Interrupt() came
    std::vector<Failure> failures GUARDED_BY(mu);
    std::vector<std::string> holds GUARDED_BY(mu);
    std::vector<const Call*> running GUARDED_BY(mu);
    std::vector<Statement> statements GUARDED_BY(mu);
    bool interrupted GUARDED_BY(mu) = false;
  };
  // Takes `call` in: writes it down, waits while a hold matches it, and
  // returns the error it meets (a failure or the interruption), or none.
  // Leave() takes it out again, setting the answer's row count.
  core::Status Enter(Call& call);
  void Leave(const Call& call, std::size_t answered);
  // One call from Enter to Leave, with `answer` giving the answer when no
  // failure or interruption comes first.
  template <class T, class Answer>
  core::Result<T> Run(std::string_view sql, std::span<const values::Value> args, Answer answer);

  sql::Executor* next_ = nullptr;
  std::unique_ptr<State> state_;
};

}  // namespace testsupport
