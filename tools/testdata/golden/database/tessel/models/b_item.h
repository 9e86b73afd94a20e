// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#pragma once

// The records of b_item.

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

// The records related to one BItem, one field a relationship.
struct bItemR {
  AOwner* OwnerAOwner = nullptr;
  BItem* ParentBItem = nullptr;
  BItemSlice ParentBItems;
  AOwner* ReviewerAOwner = nullptr;
};

// One row of b_item.
struct BItem {
  int32_t ID = 0;
  values::Null<std::string> OwnerID;
  values::Null<int32_t> ParentID;
  values::Null<int32_t> ReviewerID;
  int64_t Size = 0;
  values::Time Stored;

  bItemR R;

  // Runs the view's hooks for `kind` over a list of this record alone.
  core::Status AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind);

  // Navigation: the rows related to this record, as a select not yet run.
  sql::ViewQuery<aOwnerTable> OwnerAOwner(const sql::Mods<sql::SelectQuery>& mods = {}) const;
  sql::ViewQuery<bItemTable> ParentBItem(const sql::Mods<sql::SelectQuery>& mods = {}) const;
  sql::ViewQuery<bItemTable> ParentBItems(const sql::Mods<sql::SelectQuery>& mods = {}) const;
  sql::ViewQuery<aOwnerTable> ReviewerAOwner(const sql::Mods<sql::SelectQuery>& mods = {}) const;

  // Loading: runs the navigation and stores what it finds in R, setting the
  // inverse on every loaded record.
  core::Status LoadOwnerAOwner(const sql::Context& ctx, sql::Executor& exec,
                             const sql::Mods<sql::SelectQuery>& mods = {});
  core::Status LoadParentBItem(const sql::Context& ctx, sql::Executor& exec,
                             const sql::Mods<sql::SelectQuery>& mods = {});
  core::Status LoadParentBItems(const sql::Context& ctx, sql::Executor& exec,
                              const sql::Mods<sql::SelectQuery>& mods = {});
  core::Status LoadReviewerAOwner(const sql::Context& ctx, sql::Executor& exec,
                                const sql::Mods<sql::SelectQuery>& mods = {});

  // Stores related data handed in under a relationship's name and sets the
  // inverse on it.
  core::Status Preload(std::string_view name, const sql::Any& value);
};

// The record forms on a reference that may be null: a null record loads and
// preloads nothing and reports no error. The members above call these.
core::Status LoadOwnerAOwner(BItem* record, const sql::Context& ctx, sql::Executor& exec,
                             const sql::Mods<sql::SelectQuery>& mods = {});
core::Status LoadParentBItem(BItem* record, const sql::Context& ctx, sql::Executor& exec,
                             const sql::Mods<sql::SelectQuery>& mods = {});
core::Status LoadParentBItems(BItem* record, const sql::Context& ctx, sql::Executor& exec,
                              const sql::Mods<sql::SelectQuery>& mods = {});
core::Status LoadReviewerAOwner(BItem* record, const sql::Context& ctx, sql::Executor& exec,
                                const sql::Mods<sql::SelectQuery>& mods = {});
core::Status Preload(BItem* record, std::string_view name, const sql::Any& value);

// One row to insert into b_item: every field unset until given a value.
struct BItemSetter {
  values::Opt<int32_t> ID{};
  values::OptNull<std::string> OwnerID{};
  values::OptNull<int32_t> ParentID{};
  values::OptNull<int32_t> ReviewerID{};
  values::Opt<int64_t> Size{};
  values::Opt<values::Time> Stored{};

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

// The columns of b_item under one alias.
struct bItemColumns {
  sql::ColumnList ColumnList;
  std::string tableAlias;
  sql::Column ID;
  sql::Column OwnerID;
  sql::Column ParentID;
  sql::Column ReviewerID;
  sql::Column Size;
  sql::Column Stored;

  std::string Alias() const { return tableAlias; }
  // The view built anew for another alias.
  bItemColumns AliasedAs(std::string_view alias) const;
  friend bool operator==(const bItemColumns&, const bItemColumns&) = default;
};

// A new columns view of b_item for `alias`.
bItemColumns buildBItemColumns(std::string_view alias);

// Ready-made WHERE conditions on every column of b_item, for one kind of query.
template <class Q>
struct bItemWhere {
  sql::WhereCol<Q, int32_t> ID;
  sql::WhereNullCol<Q, std::string> OwnerID;
  sql::WhereNullCol<Q, int32_t> ParentID;
  sql::WhereNullCol<Q, int32_t> ReviewerID;
  sql::WhereCol<Q, int64_t> Size;
  sql::WhereCol<Q, values::Time> Stored;

  ~bItemWhere();  // in b_item.cpp, with the builder's instances
};

template <class Q>
bItemWhere<Q> buildBItemWhere(const bItemColumns& c) {
  return {c.ID, c.OwnerID, c.ParentID, c.ReviewerID, c.Size, c.Stored};
}

// What the query builder knows of b_item.
struct bItemTable {
  using Record = BItem;
  using Slice = BItemSlice;
  using Setter = BItemSetter;
  using Columns = bItemColumns;

  static constexpr std::string_view kName = "b_item";
  static constexpr std::string_view kRecordName = "BItem";
  static constexpr std::string_view kRefTypeName = "*models.BItem";
  static constexpr std::string_view kSliceTypeName = "models.BItemSlice";
  static constexpr std::string_view kLowerName = "bItem";
  static constexpr std::array<sql::ColumnSpec, 6> kColumns{{
      {"id", sql::kPrimaryKey | sql::kAutoIncrement},
      {"owner_id"},
      {"parent_id"},
      {"reviewer_id"},
      {"size"},
      {"stored"},
  }};
  static constexpr auto kFields = std::tuple{
      &BItem::ID,
      &BItem::OwnerID,
      &BItem::ParentID,
      &BItem::ReviewerID,
      &BItem::Size,
      &BItem::Stored};
  static constexpr auto kSetterFields = std::tuple{
      &BItemSetter::ID,
      &BItemSetter::OwnerID,
      &BItemSetter::ParentID,
      &BItemSetter::ReviewerID,
      &BItemSetter::Size,
      &BItemSetter::Stored};
  static constexpr auto kColumnExprs = std::tuple{
      &bItemColumns::ID,
      &bItemColumns::OwnerID,
      &bItemColumns::ParentID,
      &bItemColumns::ReviewerID,
      &bItemColumns::Size,
      &bItemColumns::Stored};

  // The table view registered at start-up.
  static sql::View<bItemTable>& View();
};

// The join entries of b_item for one query kind and one join type (typ).
template <class Q>
struct bItemJoins {
  std::string typ;
  modAs<Q, aOwnerColumns> OwnerAOwner;
  modAs<Q, bItemColumns> ParentBItem;
  modAs<Q, bItemColumns> ParentBItems;
  modAs<Q, aOwnerColumns> ReviewerAOwner;

  ~bItemJoins();  // in b_item.cpp, with the builder's instances
};

// The join record of b_item for join type `typ`, joining from `cols`.
template <class Q>
bItemJoins<Q> buildBItemJoins(bItemColumns cols, std::string typ);

// The then-loaders of b_item: given select modifiers, each makes a loader.
struct bItemThenLoader {
  ThenLoader OwnerAOwner;
  ThenLoader ParentBItem;
  ThenLoader ParentBItems;
  ThenLoader ReviewerAOwner;
};
bItemThenLoader buildBItemThenLoader();

// The preloader factories of the to-one relationships of b_item.
struct bItemPreloader {
  PreloadFactory OwnerAOwner;
  PreloadFactory ParentBItem;
  PreloadFactory ReviewerAOwner;
};
bItemPreloader buildBItemPreloader();

}  // namespace models
