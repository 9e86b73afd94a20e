#include "tests/support/fake_executor.h"

namespace testsupport {

void FakeExecutor::FailOn(std::string pattern, std::string message) {
  failures_.push_back({std::move(pattern), std::move(message)});
}

const FakeExecutor::Failure* FakeExecutor::Note(std::string_view sql, std::span<const values::Value> args) {
  if (record) statements_.push_back({std::string(sql), {args.begin(), args.end()}});
  for (const Failure& f : failures_) {
    if (sql.find(f.pattern) != std::string_view::npos) return &f;
  }
  return nullptr;
}

core::Result<sql::Rows> FakeExecutor::Query(const sql::Context& ctx, std::string_view sql,
                                            std::span<const values::Value> args) {
  if (const Failure* f = Note(sql, args)) return core::Fail(f->message);
  core::Result<sql::Rows> answer = next_ != nullptr ? next_->Query(ctx, sql, args) : core::Result<sql::Rows>(rows);
  if (answer && record) statements_.back().rows = answer->rows.size();
  return answer;
}

core::Result<sql::ExecResult> FakeExecutor::Exec(const sql::Context& ctx, std::string_view sql,
                                                 std::span<const values::Value> args) {
  if (const Failure* f = Note(sql, args)) return core::Fail(f->message);
  return next_ != nullptr ? next_->Exec(ctx, sql, args) : core::Result<sql::ExecResult>(exec_result);
}

std::vector<std::size_t> FakeExecutor::ArgCounts() const {
  std::vector<std::size_t> out;
  for (const Statement& s : statements_) out.push_back(s.args.size());
  return out;
}

std::vector<std::size_t> FakeExecutor::RowCounts() const {
  std::vector<std::size_t> out;
  for (const Statement& s : statements_) out.push_back(s.rows);
  return out;
}

}  // namespace testsupport
