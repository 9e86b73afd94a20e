#pragma once
// After-query loaders. A then-loader, given select-query modifiers, makes a
// loader: a modifier that, once a select has read its record or record list,
// loads one relationship for it through the load operation of that name.
//
// A load interface I, one a relationship name, tests a value by operation:
//   static bool Provides(const sql::Any& value);
//   static core::Status Load(const sql::Any& value, const sql::Context&, sql::Executor&,
//                            const sql::Mods<sql::SelectQuery>&);
// Every record reference and record list of a table with a relationship of
// that name provides it, a null reference and an empty list included.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "lib/core/error.h"
#include "lib/core/text.h"
#include "lib/sql/any.h"
#include "lib/sql/executor.h"
#include "lib/sql/query.h"

namespace models {

// A loader is an immutable value: copies share its state, and one loader may
// be given to any number of queries, on any number of threads, and run any
// number of times. It keeps nothing of a run; the records of each run live
// in that run's store.
class Loader {
 public:
  using LoadFn = core::Status (*)(const sql::Any&, const sql::Context&, sql::Executor&,
                                  const sql::Mods<sql::SelectQuery>&);
  using ProvidesFn = bool (*)(const sql::Any&);

  Loader(std::string name, ProvidesFn provides, LoadFn load, sql::Mods<sql::SelectQuery> mods)
      : state_(std::make_shared<const State>(State{std::move(name), provides, load, std::move(mods)})) {}

  // The relationship's name, as its error shows it.
  const std::string& Name() const { return state_->name; }

  // Loads the relationship for `retrieved`. A value that lacks the load
  // operation fails with "object %T cannot load %q"; the no-rows condition of
  // a to-one record load counts as success; any other error comes back as is.
  core::Status Run(const sql::Context& ctx, sql::Executor& exec, const sql::Any& retrieved) const {
    if (!state_->provides(retrieved)) {
      return core::Fail("object " + std::string(retrieved.TypeName()) + " cannot load " + core::Quote(state_->name));
    }
    auto st = state_->load(retrieved, ctx, exec, state_->mods);
    if (!st && st.error().Is(sql::ErrNoRows())) return {};
    return st;
  }

  // Added to a select, the loader runs after the select's rows are read.
  operator sql::Mod<sql::SelectQuery>() const {  // NOLINT: loaders are given to queries like any modifier
    return [self = *this](sql::SelectQuery& q) {
      q.loaders.push_back([self](const sql::Context& ctx, sql::Executor& exec, const sql::Any& retrieved) {
        return self.Run(ctx, exec, retrieved);
      });
    };
  }

 private:
  struct State {
    std::string name;
    ProvidesFn provides;
    LoadFn load;
    sql::Mods<sql::SelectQuery> mods;  // handed to every run as it is
  };
  std::shared_ptr<const State> state_;
};

// Makes a loader from the modifiers its load query should carry.
using ThenLoader = std::function<Loader(sql::Mods<sql::SelectQuery>)>;

// The then-loader of one relationship, tested through load interface I.
template <class I>
ThenLoader thenLoadBuilder(std::string name) {
  return [name = std::move(name)](sql::Mods<sql::SelectQuery> mods) {
    return Loader(name, &I::Provides, &I::Load, std::move(mods));
  };
}

}  // namespace models
