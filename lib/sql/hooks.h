#pragma once
// Hook lists of a table view. Hooks run in the order they were added, each
// handed the context the one before returned; the first error stops the run.
// A context that asks to skip model hooks (or query hooks) runs none.

#include <functional>
#include <vector>

#include "lib/core/error.h"
#include "lib/sql/executor.h"

namespace sql {

enum class HookKind { kModel, kQuery };

template <class A, HookKind K = HookKind::kModel>
class Hooks {
 public:
  using Hook = std::function<core::Result<Context>(Context, Executor&, A)>;

  void Add(Hook h) { hooks_.push_back(std::move(h)); }
  size_t size() const { return hooks_.size(); }
  void clear() { hooks_.clear(); }

  core::Result<Context> Run(Context ctx, Executor& exec, A arg) const {
    if (K == HookKind::kModel ? ctx.skip_model_hooks : ctx.skip_query_hooks) return ctx;
    for (const auto& h : hooks_) {
      auto next = h(ctx, exec, arg);
      if (!next) return next;
      ctx = *next;
    }
    return ctx;
  }

 private:
  std::vector<Hook> hooks_;
};

}  // namespace sql
