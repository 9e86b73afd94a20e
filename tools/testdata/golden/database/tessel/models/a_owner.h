// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#pragma once

// The records of a_owner.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "database/tessel/models/fwd.h"
#include "lib/sql/any.h"
#include "lib/sql/expr.h"
#include "database/tessel/models/joins.h"
#include "database/tessel/models/loaders.h"
#include "database/tessel/models/preloader.h"
#include "lib/sql/table.h"
#include "lib/sql/where.h"
#include "lib/values/values.h"

namespace sql {
template <class D>
class View;
}  // namespace sql

namespace models {

// The records related to one AOwner, one field a relationship.
struct aOwnerR {
  BItemSlice OwnerBItems;
  BItemSlice ReviewerBItems;
};

// One row of a_owner.
struct AOwner {
  int32_t ID = 0;
  std::string UUID;
  std::string Name;

  aOwnerR R;

  // Runs the view's hooks for `kind` over a list of this record alone.
  core::Status AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind);

  // Navigation: the rows related to this record, as a select not yet run.
  sql::ViewQuery<bItemTable> OwnerBItems(const sql::Mods<sql::SelectQuery>& mods = {}) const;
  sql::ViewQuery<bItemTable> ReviewerBItems(const sql::Mods<sql::SelectQuery>& mods = {}) const;

  // Loading: runs the navigation and stores what it finds in R, setting the
  // inverse on every loaded record.
  core::Status LoadOwnerBItems(const sql::Context& ctx, sql::Executor& exec,
                             const sql::Mods<sql::SelectQuery>& mods = {});
  core::Status LoadReviewerBItems(const sql::Context& ctx, sql::Executor& exec,
                                const sql::Mods<sql::SelectQuery>& mods = {});

  // Stores related data handed in under a relationship's name and sets the
  // inverse on it.
  core::Status Preload(std::string_view name, const sql::Any& value);
};

// The record forms on a reference that may be null: a null record loads and
// preloads nothing and reports no error. The members above call these.
core::Status LoadOwnerBItems(AOwner* record, const sql::Context& ctx, sql::Executor& exec,
                             const sql::Mods<sql::SelectQuery>& mods = {});
core::Status LoadReviewerBItems(AOwner* record, const sql::Context& ctx, sql::Executor& exec,
                                const sql::Mods<sql::SelectQuery>& mods = {});
core::Status Preload(AOwner* record, std::string_view name, const sql::Any& value);

// One row to insert into a_owner: every field unset until given a value.
struct AOwnerSetter {
  values::Opt<int32_t> ID{};
  values::Opt<std::string> UUID{};
  values::Opt<std::string> Name{};

  // Adds this setter's row, and a step that runs the table's before-insert
  // hooks, to an insert. The row reads the setter when it is written, so
  // the setter must outlive the query.
  void Apply(sql::InsertQuery& q) const;
  // A setter is an insert modifier. A named setter is referred to: a change
  // made before the query is written shows in its row, and it must outlive
  // the query. A temporary one is moved into the modifier, which holds it
  // for as long as any query it was given to.
  operator sql::Mod<sql::InsertQuery>() const& {  // NOLINT: a setter is an insert modifier
    return [this](sql::InsertQuery& q) { Apply(q); };
  }
  operator sql::Mod<sql::InsertQuery>() &&;  // NOLINT
};

// The columns of a_owner under one alias.
struct aOwnerColumns {
  sql::ColumnList ColumnList;
  std::string tableAlias;
  sql::Column ID;
  sql::Column UUID;
  sql::Column Name;

  std::string Alias() const { return tableAlias; }
  // The view built anew for another alias.
  aOwnerColumns AliasedAs(std::string_view alias) const;
  friend bool operator==(const aOwnerColumns&, const aOwnerColumns&) = default;
};

// A new columns view of a_owner for `alias`.
aOwnerColumns buildAOwnerColumns(std::string_view alias);

// Ready-made WHERE conditions on every column of a_owner, for one kind of query.
template <class Q>
struct aOwnerWhere {
  sql::WhereCol<Q, int32_t> ID;
  sql::WhereCol<Q, std::string> UUID;
  sql::WhereCol<Q, std::string> Name;

  ~aOwnerWhere();  // in a_owner.cpp, with the builder's instances
};

template <class Q>
aOwnerWhere<Q> buildAOwnerWhere(const aOwnerColumns& c) {
  return {c.ID, c.UUID, c.Name};
}

// What the query builder knows of a_owner.
struct aOwnerTable {
  using Record = AOwner;
  using Slice = AOwnerSlice;
  using Setter = AOwnerSetter;
  using Columns = aOwnerColumns;

  static constexpr std::string_view kName = "a_owner";
  static constexpr std::string_view kRecordName = "AOwner";
  static constexpr std::string_view kRefTypeName = "*models.AOwner";
  static constexpr std::string_view kSliceTypeName = "models.AOwnerSlice";
  static constexpr std::string_view kLowerName = "aOwner";
  static constexpr std::array<sql::ColumnSpec, 3> kColumns{{
      {"id", sql::kPrimaryKey | sql::kAutoIncrement},
      {"uuid"},
      {"name"},
  }};
  static constexpr auto kFields = std::tuple{
      &AOwner::ID,
      &AOwner::UUID,
      &AOwner::Name};
  static constexpr auto kSetterFields = std::tuple{
      &AOwnerSetter::ID,
      &AOwnerSetter::UUID,
      &AOwnerSetter::Name};
  static constexpr auto kColumnExprs = std::tuple{
      &aOwnerColumns::ID,
      &aOwnerColumns::UUID,
      &aOwnerColumns::Name};

  // The table view registered at start-up.
  static sql::View<aOwnerTable>& View();
};

// The join entries of a_owner for one query kind and one join type (typ).
template <class Q>
struct aOwnerJoins {
  std::string typ;
  modAs<Q, bItemColumns> OwnerBItems;
  modAs<Q, bItemColumns> ReviewerBItems;

  ~aOwnerJoins();  // in a_owner.cpp, with the builder's instances
};

// The join record of a_owner for join type `typ`, joining from `cols`.
template <class Q>
aOwnerJoins<Q> buildAOwnerJoins(aOwnerColumns cols, std::string typ);

// The then-loaders of a_owner: given select modifiers, each makes a loader.
struct aOwnerThenLoader {
  ThenLoader OwnerBItems;
  ThenLoader ReviewerBItems;
};
aOwnerThenLoader buildAOwnerThenLoader();

// The preloader factories of the to-one relationships of a_owner.
struct aOwnerPreloader {
};
aOwnerPreloader buildAOwnerPreloader();

}  // namespace models
