#pragma once
// Hook lists of a table view. Hooks run in the order they were added, each
// handed the context the one before returned; the first error stops the run.
// A context that asks to skip model hooks (or query hooks) runs none.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "lib/core/error.h"
#include "lib/sql/executor.h"

namespace sql {

enum class HookKind { kModel, kQuery };

// One hook list. Safe to share across threads: Run shares the list (under
// its reader lock) and runs the hooks it holds at that moment; Add and clear
// take the lock exclusively and put a new list in place, so they never
// change a list that a run is going through, and a run never waits for the
// hooks of another. A hook may itself run queries or change hook lists;
// what it adds takes effect from the next run. Usable for as long as it
// lives; not copyable, since it is the one list its table view holds.
template <class A, HookKind K = HookKind::kModel>
class Hooks {
 public:
  using Hook = std::function<core::Result<Context>(Context, Executor&, A)>;

  Hooks() = default;
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;

  // Adds `h` after the hooks already there; runs that have begun go on
  // without it.
  void Add(Hook h) {
    std::unique_lock lock(mu_);
    auto next = hooks_ ? std::make_shared<std::vector<Hook>>(*hooks_) : std::make_shared<std::vector<Hook>>();
    next->push_back(std::move(h));
    hooks_ = std::move(next);
  }
  // The number of hooks a run starting now would run.
  std::size_t size() const {
    std::shared_lock lock(mu_);
    return hooks_ ? hooks_->size() : 0;
  }
  // Drops every hook; runs that have begun go on with theirs.
  void clear() {
    std::unique_lock lock(mu_);
    hooks_.reset();
  }

  // Runs the hooks in place now over `arg`, each given the context the one
  // before returned, and returns the last context, or the first error.
  core::Result<Context> Run(Context ctx, Executor& exec, A arg) const {
    if (K == HookKind::kModel ? ctx.skip_model_hooks : ctx.skip_query_hooks) return ctx;
    std::shared_ptr<const std::vector<Hook>> hooks;
    {
      std::shared_lock lock(mu_);
      hooks = hooks_;
    }
    if (!hooks) return ctx;
    for (const auto& h : *hooks) {
      auto next = h(ctx, exec, arg);
      if (!next) return next;
      ctx = *next;
    }
    return ctx;
  }

 private:
  // Guards hooks_, the pointer: Run and size read it under the shared lock,
  // Add and clear replace it under the exclusive one. The list it points to
  // is never changed once in place, so a run goes through its copy of the
  // pointer without the lock. (std::shared_mutex carries no marks for the
  // compiler's lock analysis, so the rule is stated here.)
  mutable std::shared_mutex mu_;
  std::shared_ptr<const std::vector<Hook>> hooks_;  // null when empty
};

}  // namespace sql
