/*
 * Runs every statement, query or exec, along one path: Enter() registers it, makes it wait while a
 * hold matches and decides whether it fails, the answer is then fetched, and Leave() takes it out
 * again. One mutex guards the lists these steps share with the test's own calls. Waiting
 * statements sleep on a condition variable, which Release() and Interrupt() signal.
 */
#include "tests/support/fake_executor.h"

#include <algorithm>
#include <string>
#include <type_traits>

namespace testsupport {
namespace {

// Only arguments that hold a string are searched: the pattern "42" matches the string "a42" but
// not the number 42. An empty pattern is found at position 0 of any text.
bool Matches(std::string_view pattern, std::string_view sql, std::span<const values::Value> args) {
  if (sql.find(pattern) != std::string_view::npos) return true;
  return std::ranges::any_of(args, [&](const values::Value& arg) {
    const auto* text = std::get_if<std::string>(&arg);
    return text != nullptr && text->find(pattern) != std::string::npos;
  });
}

bool AnyMatches(const std::vector<std::string>& patterns, std::string_view sql, std::span<const values::Value> args) {
  return std::ranges::any_of(patterns, [&](const std::string& p) { return Matches(p, sql, args); });
}

}  // namespace

const core::Error& FakeExecutor::ErrInterrupted() {
  static const core::Error err = core::Error::New("fake executor interrupted");
  return err;
}

void FakeExecutor::FailOn(std::string pattern, std::string message) {
  core::MutexLock lock(state_->mu);
  state_->failures.push_back({std::move(pattern), std::move(message)});
}

void FakeExecutor::Hold(std::string pattern) {
  core::MutexLock lock(state_->mu);
  state_->holds.push_back(std::move(pattern));
}

void FakeExecutor::Release(std::string_view pattern) {
  {
    core::MutexLock lock(state_->mu);
    // Compares whole patterns, so Release("") lifts only a hold set with "". Equal holds go
    // together, however often Hold() was called.
    std::erase(state_->holds, pattern);
  }
  // Wakes all waiters, since each may be held by another pattern; each checks its own condition
  // again.
  state_->released.SignalAll();
}

void FakeExecutor::Interrupt() {
  {
    core::MutexLock lock(state_->mu);
    state_->interrupted = true;
  }
  state_->released.SignalAll();
}

std::size_t FakeExecutor::Running(std::string_view pattern) const {
  core::MutexLock lock(state_->mu);
  return std::ranges::count_if(state_->running,
                               [&](const Call* call) { return Matches(pattern, call->sql, call->args); });
}

core::Status FakeExecutor::Enter(Call& call) {
  State& s = *state_;
  core::MutexLock lock(s.mu);
  if (record) {
    // Taken before the push, so it is the index the new entry gets; Leave() finds the entry by it.
    call.written = s.statements.size();
    s.statements.push_back({std::string(call.sql), {call.args.begin(), call.args.end()}});
  }
  // Registered before the wait, so that Running() also counts held statements. Wait() gives up the
  // mutex while it sleeps, which lets other calls in.
  s.running.push_back(&call);
  while (!s.interrupted && AnyMatches(s.holds, call.sql, call.args)) s.released.Wait(s.mu);
  if (s.interrupted) return core::Fail(ErrInterrupted());
  // Failures are tried in the order they were added, and the first match gives the message.
  for (const Failure& f : s.failures) {
    if (Matches(f.pattern, call.sql, call.args)) return core::Fail(f.message);
  }
  return {};
}

void FakeExecutor::Leave(const Call& call, std::size_t answered) {
  core::MutexLock lock(state_->mu);
  std::erase(state_->running, &call);
  // With `record` off, `written` keeps its maximum value, which is never a valid index, so nothing
  // is stored.
  if (call.written < state_->statements.size()) state_->statements[call.written].rows = answered;
}

template <class T, class Answer>
core::Result<T> FakeExecutor::Run(std::string_view sql, std::span<const values::Value> args, Answer answer) {
  Call call{sql, args};
  core::Result<T> result = core::Fail("not answered");
  if (auto st = Enter(call); !st) {
    result = std::unexpected(st.error());
  } else {
    // Called without the mutex, so a slow answer does not stop other threads from entering,
    // holding or releasing.
    result = answer();
  }
  std::size_t answered = 0;
  // Only sql::Rows has rows to count; an exec or a failed query leaves 0.
  if constexpr (std::is_same_v<T, sql::Rows>) answered = result ? result->rows.size() : 0;
  Leave(call, answered);
  return result;
}

core::Result<sql::Rows> FakeExecutor::Query(const sql::Context& ctx, std::string_view sql,
                                            std::span<const values::Value> args) {
  return Run<sql::Rows>(sql, args, [&] {
    return next_ != nullptr ? next_->Query(ctx, sql, args) : core::Result<sql::Rows>(rows);
  });
}

core::Result<sql::ExecResult> FakeExecutor::Exec(const sql::Context& ctx, std::string_view sql,
                                                 std::span<const values::Value> args) {
  return Run<sql::ExecResult>(sql, args, [&] {
    return next_ != nullptr ? next_->Exec(ctx, sql, args) : core::Result<sql::ExecResult>(exec_result);
  });
}

std::vector<FakeExecutor::Statement> FakeExecutor::statements() const {
  core::MutexLock lock(state_->mu);
  return state_->statements;
}

std::vector<std::size_t> FakeExecutor::ArgCounts() const {
  std::vector<std::size_t> out;
  for (const Statement& s : statements()) out.push_back(s.args.size());
  return out;
}

std::vector<std::size_t> FakeExecutor::RowCounts() const {
  std::vector<std::size_t> out;
  for (const Statement& s : statements()) out.push_back(s.rows);
  return out;
}

// Holds, failures and an interruption stay in force.
void FakeExecutor::Clear() {
  core::MutexLock lock(state_->mu);
  state_->statements.clear();
}

}  // namespace testsupport
