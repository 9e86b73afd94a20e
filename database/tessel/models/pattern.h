#pragma once
// The per-table pattern, written once. Every table's generated unit forwards
// its operations here with a description of the table (D) or of one of its
// relationships (Rel):
//
//   struct SomeRel {
//     using OwnerTable, TargetTable;      // table descriptions of the two ends
//     static constexpr std::string_view kName;
//     static constexpr bool kToMany, kInverseToMany;
//     static constexpr auto kOwnKey;      // &Owner::Field: the own key column
//     static constexpr auto kTargetKey;   // &Target::Field: the related key column
//     static constexpr auto kTargetColumn;  // &TargetColumns::Field
//     static constexpr auto kField;       // &ownerR::Name: the holder field
//     static constexpr auto kInverse;     // &targetR::Inverse: the inverse's holder field
//   };
//
// Records live in the caller's store; holders and lists only refer to them.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/core/error.h"
#include "lib/core/text.h"
#include "lib/sql/any.h"
#include "lib/sql/executor.h"
#include "lib/sql/query.h"
#include "lib/sql/table.h"
#include "lib/sql/view.h"
#include "lib/values/values.h"

namespace models::pattern {

template <class Rel>
using Owner = typename Rel::OwnerTable::Record;
template <class Rel>
using Target = typename Rel::TargetTable::Record;

// ---------------------------------------------------------------- keys

template <class T>
const T* KeyValue(const T& v) {
  return &v;
}
template <class T>
const T* KeyValue(const values::Null<T>& v) {
  return v.Ptr();
}

// Both keys hold a value and the values are equal: strings byte for byte,
// integers by value. A null key matches nothing.
template <class A, class B>
bool KeysMatch(const A& a, const B& b) {
  const auto* x = KeyValue(a);
  const auto* y = KeyValue(b);
  return x != nullptr && y != nullptr && *x == *y;
}

// ---------------------------------------------------------------- inverses

// Points the related record's inverse field back at `owner`. For a to-many
// inverse the record form starts a new one-element list and the list form
// appends.
template <class Rel>
void SetInverse(Target<Rel>* target, Owner<Rel>* owner, bool append) {
  auto& field = target->R.*Rel::kInverse;
  if constexpr (Rel::kInverseToMany) {
    if (!append) field.clear();
    field.push_back(owner);
  } else {
    (void)append;
    field = owner;
  }
}

// ---------------------------------------------------------------- navigation

// The related rows of one record: the related view's select with the caller's
// modifiers, then "`t`.`b` = ?" bound to the record's own key.
template <class Rel>
sql::ViewQuery<typename Rel::TargetTable> Navigate(const Owner<Rel>& record, const sql::Mods<sql::SelectQuery>& mods) {
  const auto& view = Rel::TargetTable::View();
  sql::Mods<sql::SelectQuery> all = mods;
  all.push_back(sql::WhereMod<sql::SelectQuery>(sql::Binary(
      (view.Columns.*Rel::kTargetColumn).ToExpr(), "=", sql::Arg(values::ToValue(record.*Rel::kOwnKey)))));
  return view.Query(all);
}

// The related rows of every non-null record of a list, in one select:
// "(`t`.`b`) IN ((?), (?), ...)", one group a record, in list order.
template <class Rel>
sql::ViewQuery<typename Rel::TargetTable> Navigate(const typename Rel::OwnerTable::Slice& list,
                                                   const sql::Mods<sql::SelectQuery>& mods) {
  const auto& view = Rel::TargetTable::View();
  std::vector<sql::Expr> keys;
  keys.reserve(list.size());
  for (const auto* record : list) {
    if (record != nullptr) keys.push_back(sql::Group({sql::Arg(values::ToValue(record->*Rel::kOwnKey))}));
  }
  sql::Mods<sql::SelectQuery> all = mods;
  all.push_back(sql::WhereMod<sql::SelectQuery>(
      sql::Binary(sql::Group({(view.Columns.*Rel::kTargetColumn).ToExpr()}), "IN", sql::Group(std::move(keys)))));
  return view.Query(all);
}

// ---------------------------------------------------------------- loading

// Record form. A null record does nothing. The field is cleared before the
// query, so after an error it stays empty; the no-rows condition of a to-one
// load is returned unchanged.
template <class Rel>
core::Status Load(Owner<Rel>* record, const sql::Context& ctx, sql::Executor& exec,
                  const sql::Mods<sql::SelectQuery>& mods) {
  if (record == nullptr) return {};
  auto& field = record->R.*Rel::kField;
  if constexpr (Rel::kToMany) {
    field.clear();
    auto rows = Navigate<Rel>(*record, mods).All(ctx, exec);
    if (!rows) return core::Fail(rows.error());
    for (auto* row : *rows) {
      if (row != nullptr) SetInverse<Rel>(row, record, false);
    }
    field = std::move(*rows);
  } else {
    field = nullptr;
    auto row = Navigate<Rel>(*record, mods).One(ctx, exec);
    if (!row) return core::Fail(row.error());
    SetInverse<Rel>(*row, record, false);
    field = *row;
  }
  return {};
}

// List form: one query for the whole list; an empty list runs none. Holders
// change only after the query has succeeded. To-many: every record's list is
// cleared and gets every matching row. To-one: every record takes the first
// matching row and keeps what it held when none matches.
template <class Rel>
core::Status Load(typename Rel::OwnerTable::Slice& list, const sql::Context& ctx, sql::Executor& exec,
                  const sql::Mods<sql::SelectQuery>& mods) {
  if (list.empty()) return {};
  auto rows = Navigate<Rel>(list, mods).All(ctx, exec);
  if (!rows) return core::Fail(rows.error());
  if constexpr (Rel::kToMany) {
    for (auto* record : list) {
      if (record != nullptr) (record->R.*Rel::kField).clear();
    }
    for (auto* record : list) {
      if (record == nullptr) continue;
      for (auto* row : *rows) {
        if (row == nullptr || !KeysMatch(row->*Rel::kTargetKey, record->*Rel::kOwnKey)) continue;
        SetInverse<Rel>(row, record, true);
        (record->R.*Rel::kField).push_back(row);
      }
    }
  } else {
    for (auto* record : list) {
      if (record == nullptr) continue;
      for (auto* row : *rows) {
        if (row == nullptr || !KeysMatch(row->*Rel::kTargetKey, record->*Rel::kOwnKey)) continue;
        SetInverse<Rel>(row, record, true);
        record->R.*Rel::kField = row;
        break;
      }
    }
  }
  return {};
}

// ---------------------------------------------------------------- preload

template <class Rel>
core::Error CannotLoad(const sql::Any& value) {
  return core::Error::New(std::string(Rel::OwnerTable::kLowerName) + " cannot load " + std::string(value.TypeName()) +
                          " as " + core::Quote(Rel::kName));
}

// Stores what a preloader (or any caller) hands in under this relationship.
// A to-one relationship takes exactly a reference to the related record (a
// null one included); a to-many one exactly the related record list.
template <class Rel>
core::Status PreloadAs(Owner<Rel>* record, const sql::Any& value) {
  if constexpr (Rel::kToMany) {
    const auto* list = value.Get<typename Rel::TargetTable::Slice>();
    if (list == nullptr) return core::Fail(CannotLoad<Rel>(value));
    record->R.*Rel::kField = *list;
    for (auto* row : *list) {
      if (row != nullptr) SetInverse<Rel>(row, record, false);
    }
  } else {
    const auto* ref = value.Get<Target<Rel>*>();
    if (ref == nullptr) return core::Fail(CannotLoad<Rel>(value));
    record->R.*Rel::kField = *ref;
    if (*ref != nullptr) SetInverse<Rel>(*ref, record, false);
  }
  return {};
}

// Finds the relationship by its exact name among Rels and preloads it. A null
// record does nothing, whatever the name and the value.
template <class First, class... Rest>
core::Status Preload(Owner<First>* record, std::string_view name, const sql::Any& value) {
  if (record == nullptr) return {};
  bool found = false;
  core::Status result;
  auto attempt = [&]<class Rel>() {
    if (!found && name == Rel::kName) {
      found = true;
      result = PreloadAs<Rel>(record, value);
    }
  };
  attempt.template operator()<First>();
  (attempt.template operator()<Rest>(), ...);
  if (!found) {
    return core::Fail(std::string(First::OwnerTable::kLowerName) + " has no relationship " + core::Quote(name));
  }
  return result;
}

// ---------------------------------------------------------------- hooks and setters

// The record form hands the hooks a list of this record alone.
template <class D>
core::Status AfterQueryHook(typename D::Record* record, const sql::Context& ctx, sql::Executor& exec, int kind) {
  typename D::Slice list{record};
  return D::View().RunAfterQueryHooks(ctx, exec, list, kind);
}

template <class D>
core::Status AfterQueryHook(typename D::Slice& list, const sql::Context& ctx, sql::Executor& exec, int kind) {
  return D::View().RunAfterQueryHooks(ctx, exec, list, kind);
}

// A setter given to an insert: its row, and a step that runs the table's
// before-insert hooks with it. Read through `setter` when the query runs.
template <class D>
void ApplySetter(std::shared_ptr<const typename D::Setter> setter, sql::InsertQuery& q) {
  sql::ApplySetter<D>(std::move(setter), q, [](sql::Context ctx, sql::Executor& exec, const typename D::Setter& s) {
    return D::View().BeforeInsertHooks.Run(ctx, exec, s);
  });
}

// The insert modifier of a setter the caller hands over (a temporary): the
// modifier, and every query it is applied to, hold the setter themselves.
template <class D>
sql::Mod<sql::InsertQuery> HeldSetter(typename D::Setter setter) {
  auto held = std::make_shared<const typename D::Setter>(std::move(setter));
  return [held = std::move(held)](sql::InsertQuery& q) { ApplySetter<D>(held, q); };
}

}  // namespace models::pattern

// ---------------------------------------------------------------- joins and preloaders

#include "database/tessel/models/joins.h"
#include "database/tessel/models/preload.h"

namespace models::pattern {

// The join entry of relationship Rel for query kind Q and one join type. Its
// join maker joins the related table under the given view's alias, on the
// related key (left) equal to the own key of the owner view (right).
template <class Rel, class Q>
modAs<Q, typename Rel::TargetTable::Columns> JoinEntry(
    std::string typ, std::shared_ptr<const typename Rel::OwnerTable::Columns> owner) {
  using C = typename Rel::TargetTable::Columns;
  auto maker = [typ = std::move(typ), owner](C given) -> sql::Mod<Q> {
    sql::JoinClause join;
    join.type = typ;
    join.table = sql::Binary(sql::Quote({Rel::TargetTable::View().Name}), "AS", sql::Quote({given.Alias()}));
    join.on.push_back(sql::Group({sql::Binary((given.*Rel::kTargetColumn).ToExpr(), "=",
                                              ((*owner).*Rel::kOwnColumn).ToExpr())}));
    return [join = std::move(join)](Q& q) { q.joins.push_back(join); };
  };
  return {Rel::TargetTable::View().Columns, std::move(maker)};
}

// The preloader factory of to-one relationship Rel. Each call reads the two
// table views anew.
template <class Rel>
PreloadFactory PreloadFactoryOf() {
  return [](std::vector<PreloadOption> options) {
    const auto& to = Rel::TargetTable::View();
    RelationshipDescriptor desc{std::string(Rel::kName),
                                {PreloadSide{Rel::OwnerTable::View().Name, to.Name, {std::string(Rel::kOwnColumnName)},
                                             {std::string(Rel::kTargetColumnName)}, {}, {}}}};
    return MakePreloader<typename Rel::TargetTable>(std::move(desc), to.Columns.ColumnList.names, options);
  };
}

}  // namespace models::pattern
