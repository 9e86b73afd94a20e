#pragma once
// Preloaders: the related record of a to-one relationship fetched in the
// same select (see preload.h for how), and the options that adjust them.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "database/tessel/models/loaders.h"
#include "lib/sql/query.h"

namespace models {

// One step of a relationship: the table it starts from, the table it joins,
// and the columns that must be equal, pairwise.
struct PreloadSide {
  std::string From;  // table name of the owner side
  std::string To;    // table name of the related side
  std::vector<std::string> FromColumns;
  std::vector<std::string> ToColumns;
  std::vector<sql::Expr> FromWhere;
  std::vector<sql::Expr> ToWhere;
};

struct RelationshipDescriptor {
  std::string Name;
  std::vector<PreloadSide> Sides;
};

class PreloadOption;

// A preloader is an immutable value: it may be given to any number of
// queries, on any number of threads at once, and a query that carries it may
// run any number of times. Each run maps its own related records and hands
// its own loaders only those; nothing of one run reaches another. A copy
// shares the same preloader; nothing it refers to need outlive it, while the
// records a run makes live in that run's store.
class Preloader {
 public:
  // What a preloader does to one statement: joins, columns, and the
  // attachment that maps each row of its runs. A nested preloader is
  // attached by its enclosing one, below the enclosing join alias.
  struct Impl {
    virtual ~Impl() = default;
    virtual std::shared_ptr<const sql::AttachedPreload> Attach(sql::SelectQuery& q,
                                                               const std::string& parent_alias) const = 0;
    virtual const std::string& FromAlias() const = 0;
  };

  explicit Preloader(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  // Added to a select, the preloader joins from the owner table's name.
  operator sql::Mod<sql::SelectQuery>() const {  // NOLINT: preloaders are given to queries like any modifier
    return [impl = impl_](sql::SelectQuery& q) { q.preloaders.push_back(impl->Attach(q, impl->FromAlias())); };
  }

  const std::shared_ptr<const Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// Adjusts a preloader while it is built: a nested preloader, or an
// after-query loader run on the related records. A null option is skipped.
class PreloadOption {
 public:
  PreloadOption(std::nullptr_t) {}                                     // NOLINT
  PreloadOption(const Preloader& p) : option_(p.impl()) {}             // NOLINT
  PreloadOption(const Loader& l) : option_(l) {}                       // NOLINT

  const std::shared_ptr<const Preloader::Impl>* nested() const {
    return std::get_if<std::shared_ptr<const Preloader::Impl>>(&option_);
  }
  const Loader* loader() const { return std::get_if<Loader>(&option_); }

 private:
  std::variant<std::monostate, std::shared_ptr<const Preloader::Impl>, Loader> option_;
};

// Makes the preloader of one relationship from the caller's options.
using PreloadFactory = std::function<Preloader(std::vector<PreloadOption>)>;

// The preload operation: a preloader of related type T for the descriptor,
// selecting and mapping `columns` of T. Defined in preload.h; the generated
// unit of T's table compiles it once, for every other unit.
template <class T>
Preloader MakePreloader(RelationshipDescriptor desc, std::vector<std::string> columns,
                        const std::vector<PreloadOption>& options);

}  // namespace models
