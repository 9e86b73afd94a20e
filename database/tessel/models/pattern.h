#pragma once
// The per-table pattern, written once. Every table's generated unit forwards
// its operations here with a description of the table (D, a
// sql::TableDescription) or of one of its relationships (Rel, a
// RelationshipDescription, below).
//
// Records live in the caller's store; holders and lists only refer to them.

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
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

namespace detail {

// What a holder of records of table D holds: a record list when `many`,
// else a reference to one record.
template <class D, bool many>
using Holder = std::conditional_t<many, typename D::Slice, typename D::Record*>;

}  // namespace detail

// A relationship description Rel: one relationship of a table, from the
// record that holds it (the owner) to the related records (the target).
//   using OwnerTable, TargetTable;            table descriptions of the two ends
//   static constexpr std::string_view kName;  the holder field's name, "GroupAuthGroupPermissions"
//   static constexpr bool kToMany;            the holder is a record list (else one reference)
//   static constexpr bool kInverseToMany;     the inverse's holder is a record list
//   static constexpr auto kOwnKey;            &OwnerRecord::Field: the own key column
//   static constexpr auto kTargetKey;         &TargetRecord::Field: the related key column
//   static constexpr auto kOwnColumn;         &OwnerColumns::Field: the own key column's expression
//   static constexpr auto kTargetColumn;      &TargetColumns::Field: the related key column's expression
//   static constexpr std::string_view kOwnColumnName, kTargetColumnName;
//                                             the two key columns' names, "id", "group_id"
//   static constexpr auto kField;             &ownerR::Name: the holder field in the owner's R
//   static constexpr auto kInverse;           &targetR::Inverse: the inverse's holder field in the target's R
// The holders' types follow kToMany and kInverseToMany: a record list of the
// other end, or a reference to one of its records.
template <class Rel>
concept RelationshipDescription =
    requires {
      typename Rel::OwnerTable;
      typename Rel::TargetTable;
      { Rel::kName } -> std::convertible_to<std::string_view>;
      { Rel::kToMany } -> std::convertible_to<bool>;
      { Rel::kInverseToMany } -> std::convertible_to<bool>;
      Rel::kOwnKey;
      Rel::kTargetKey;
      Rel::kOwnColumn;
      Rel::kTargetColumn;
      { Rel::kOwnColumnName } -> std::convertible_to<std::string_view>;
      { Rel::kTargetColumnName } -> std::convertible_to<std::string_view>;
      Rel::kField;
      Rel::kInverse;
    } &&
    sql::TableDescription<typename Rel::OwnerTable> && sql::TableDescription<typename Rel::TargetTable> &&
    requires(typename Rel::OwnerTable::Record& owner, typename Rel::TargetTable::Record& target,
             const typename Rel::OwnerTable::Columns& owner_columns,
             const typename Rel::TargetTable::Columns& target_columns) {
      owner.*Rel::kOwnKey;
      target.*Rel::kTargetKey;
      { owner_columns.*Rel::kOwnColumn } -> std::same_as<const sql::Column&>;
      { target_columns.*Rel::kTargetColumn } -> std::same_as<const sql::Column&>;
      { owner.R.*Rel::kField } -> std::same_as<detail::Holder<typename Rel::TargetTable, Rel::kToMany>&>;
      { target.R.*Rel::kInverse } -> std::same_as<detail::Holder<typename Rel::OwnerTable, Rel::kInverseToMany>&>;
    };

template <class Rel>
using Owner = typename Rel::OwnerTable::Record;
template <class Rel>
using Target = typename Rel::TargetTable::Record;

// ---------------------------------------------------------------- keys

// Keys are compared as the list loads compare them: strings byte for byte,
// integers by value; a null key matches nothing. KeyOf gives the value the
// index holds, or nothing for a null key: a view of a string's bytes (into
// the record that holds it), an integer itself.
template <class T>
struct IndexKey {
  static_assert(std::is_integral_v<T>, "relationship keys are strings or integers");
  using type = T;
};
template <>
struct IndexKey<std::string> {
  using type = std::string_view;
};
template <class T>
struct IndexKey<values::Null<T>> : IndexKey<T> {};

template <class T>
using IndexKeyOf = typename IndexKey<T>::type;

template <class T>
std::optional<IndexKeyOf<T>> KeyOf(const T& v) {
  return IndexKeyOf<T>(v);
}
template <class T>
std::optional<IndexKeyOf<T>> KeyOf(const values::Null<T>& v) {
  if (const T* p = v.Ptr()) return IndexKeyOf<T>(*p);
  return std::nullopt;
}

template <RelationshipDescription Rel>
using RelKey = IndexKeyOf<std::remove_cvref_t<decltype(std::declval<const Target<Rel>&>().*Rel::kTargetKey)>>;

// The rows of one list load indexed by their related key, built once: each
// key's rows stay in the order the rows came in. Refers to `rows`, which
// must outlive it (and the records in them, whose strings it views). It
// never changes once built, so threads may read it at once; it serves the
// one load it was built for.
template <RelationshipDescription Rel>
class RowsByKey {
 public:
  explicit RowsByKey(const typename Rel::TargetTable::Slice& rows) : rows_(rows), next_(rows.size(), kEnd) {
    chains_.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == nullptr) continue;
      const auto key = KeyOf(rows[i]->*Rel::kTargetKey);
      if (!key) continue;
      auto [it, added] = chains_.try_emplace(*key, Chain{i, i});
      if (!added) {
        next_[it->second.last] = i;
        it->second.last = i;
      }
    }
  }

  // The first row whose key is `key`, or null.
  Target<Rel>* First(const RelKey<Rel>& key) const {
    const auto it = chains_.find(key);
    return it == chains_.end() ? nullptr : rows_[it->second.first];
  }

  // Calls fn with every row whose key is `key`, in row order.
  template <class Fn>
  void ForEach(const RelKey<Rel>& key, Fn&& fn) const {
    const auto it = chains_.find(key);
    if (it == chains_.end()) return;
    for (size_t i = it->second.first; i != kEnd; i = next_[i]) fn(rows_[i]);
  }

 private:
  static constexpr size_t kEnd = static_cast<size_t>(-1);
  struct Chain {
    size_t first, last;
  };
  const typename Rel::TargetTable::Slice& rows_;
  std::vector<size_t> next_;  // the next row of the same key, or kEnd
  std::unordered_map<RelKey<Rel>, Chain> chains_;
};

// ---------------------------------------------------------------- inverses

// Points the related record's inverse field back at `owner`. For a to-many
// inverse the record form starts a new one-element list and the list form
// appends.
template <RelationshipDescription Rel>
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
template <RelationshipDescription Rel>
sql::ViewQuery<typename Rel::TargetTable> Navigate(const Owner<Rel>& record, const sql::Mods<sql::SelectQuery>& mods) {
  const auto& view = Rel::TargetTable::View();
  sql::Mods<sql::SelectQuery> all = mods;
  all.push_back(sql::WhereMod<sql::SelectQuery>(sql::Binary(
      (view.Columns.*Rel::kTargetColumn).ToExpr(), "=", sql::Arg(values::ToValue(record.*Rel::kOwnKey)))));
  return view.Query(all);
}

// "(`t`.`b`) IN (<groups>)": the relationship's filter of a list.
template <RelationshipDescription Rel>
sql::Expr InKeys(std::vector<sql::Expr> groups) {
  const auto& view = Rel::TargetTable::View();
  return sql::Binary(sql::Group({(view.Columns.*Rel::kTargetColumn).ToExpr()}), "IN", sql::Group(std::move(groups)));
}

// "(?)" bound to the record's own key (NULL for a null key).
template <RelationshipDescription Rel>
sql::Expr KeyGroup(const Owner<Rel>& record) {
  return sql::Group({sql::Arg(values::ToValue(record.*Rel::kOwnKey))});
}

// The related rows of every non-null record of a list, in one select:
// "(`t`.`b`) IN ((?), (?), ...)", one group a record, in list order.
template <RelationshipDescription Rel>
sql::ViewQuery<typename Rel::TargetTable> Navigate(const typename Rel::OwnerTable::Slice& list,
                                                   const sql::Mods<sql::SelectQuery>& mods) {
  std::vector<sql::Expr> keys;
  keys.reserve(list.size());
  for (const auto* record : list) {
    if (record != nullptr) keys.push_back(KeyGroup<Rel>(*record));
  }
  auto query = Rel::TargetTable::View().Query(mods);
  query.Apply(sql::WhereMod<sql::SelectQuery>(InKeys<Rel>(std::move(keys))));
  return query;
}

// ---------------------------------------------------------------- loading

// Record form. A null record does nothing. The field is cleared before the
// query, so after an error it stays empty; the no-rows condition of a to-one
// load is returned unchanged.
template <RelationshipDescription Rel>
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

// The most placeholders the server takes in one prepared statement.
inline constexpr size_t kMaxPlaceholders = 65535;

namespace detail {

template <class T>
void AppendIdentity(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    (void)v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += std::to_string(v.size()) + ':' + v;
  } else if constexpr (std::is_same_v<T, values::Bytes>) {
    out += std::to_string(v.data.size()) + ':' + v.data;
  } else if constexpr (std::is_same_v<T, values::Time>) {
    out += std::to_string(v.time_since_epoch().count()) + ';';
  } else {
    out += std::to_string(v) + ';';
  }
}

// A row's primary key as one string, to tell rows apart.
template <sql::TableDescription D>
std::string IdentityOf(const typename D::Record& row) {
  std::string out;
  for (size_t i : D::View().PrimaryKey) {
    const values::Value v = sql::FieldValue<D>(row, i);
    out += static_cast<char>('a' + v.index());
    std::visit([&out](const auto& x) { AppendIdentity(out, x); }, v);
  }
  return out;
}

}  // namespace detail

// The rows related to the non-null records of a list. While one key a
// record fits the server's placeholder limit beside the modifiers' own
// arguments, that is one statement, as Navigate writes it. Past it, the
// list's distinct non-null keys, in list order, go to consecutive statements
// of as many keys as the limit leaves room for, run as one run (hooks,
// loaders and preloaders once over all rows). A row comes back once: from
// the statement that holds its key byte for byte, or, when it matched only
// under the column's collation, from the first statement that returned it
// (told apart by primary key). A query whose rows one statement would cut
// or group (LIMIT, OFFSET, GROUP BY, HAVING) cannot be split and fails
// before any statement is sent.
template <RelationshipDescription Rel>
core::Result<typename Rel::TargetTable::Slice> ListRows(const typename Rel::OwnerTable::Slice& list,
                                                        const sql::Context& ctx, sql::Executor& exec,
                                                        const sql::Mods<sql::SelectQuery>& mods) {
  using Row = Target<Rel>;
  size_t records = 0;
  for (const auto* record : list) records += record != nullptr ? 1 : 0;
  auto query = Rel::TargetTable::View().Query(mods);
  const size_t own_args = query.Build().args.size();
  if (records + own_args <= kMaxPlaceholders || own_args >= kMaxPlaceholders) {
    std::vector<sql::Expr> keys;
    keys.reserve(records);
    for (const auto* record : list) {
      if (record != nullptr) keys.push_back(KeyGroup<Rel>(*record));
    }
    query.Apply(sql::WhereMod<sql::SelectQuery>(InKeys<Rel>(std::move(keys))));
    return query.All(ctx, exec);
  }

  const auto& q = query.Expression();
  if (q.limit || q.offset || !q.group_by.empty() || !q.having.empty()) {
    return core::Fail(std::string(Rel::OwnerTable::kLowerName) + " cannot load " + core::Quote(Rel::kName) +
                      " for " + std::to_string(records) +
                      " records in one statement, and a query with LIMIT, OFFSET, GROUP BY or HAVING cannot be "
                      "split over several");
  }
  const size_t room = kMaxPlaceholders - own_args;
  std::unordered_map<RelKey<Rel>, size_t> part_of;  // each distinct key's statement
  part_of.reserve(records);
  std::vector<std::vector<sql::Expr>> groups;
  for (const auto* record : list) {
    if (record == nullptr) continue;
    const auto key = KeyOf(record->*Rel::kOwnKey);
    if (!key || part_of.contains(*key)) continue;  // a null key matches nothing
    if (groups.empty() || groups.back().size() == room) groups.emplace_back().reserve(room);
    part_of.emplace(*key, groups.size() - 1);
    groups.back().push_back(KeyGroup<Rel>(*record));
  }
  std::vector<sql::Expr> parts;
  for (auto& g : groups) parts.push_back(InKeys<Rel>(std::move(g)));
  if (parts.empty()) parts.push_back(InKeys<Rel>({}));  // every key null: "IN (NULL)" finds nothing

  std::unordered_set<std::string> others;
  const auto keep = [&](size_t part, const Row& row) {
    if (const auto key = KeyOf(row.*Rel::kTargetKey)) {
      if (const auto it = part_of.find(*key); it != part_of.end()) return it->second == part;
    }
    if (Rel::TargetTable::View().PrimaryKey.empty()) return true;
    return others.insert(detail::IdentityOf<typename Rel::TargetTable>(row)).second;
  };
  return query.AllSplitOver(ctx, exec, parts, keep);
}

// List form: the rows of the whole list (see ListRows); an empty list runs
// no statement. Holders change only after every statement has succeeded.
// The rows are indexed by key once, so matching costs one look-up a record.
// To-many: every record's list is cleared and gets every row of its key, in
// row order (a row of a key that several records share goes to each, its
// inverse ending on the last of them). To-one: every record takes the first
// row of its key and keeps what it held when there is none.
template <RelationshipDescription Rel>
core::Status Load(typename Rel::OwnerTable::Slice& list, const sql::Context& ctx, sql::Executor& exec,
                  const sql::Mods<sql::SelectQuery>& mods) {
  if (list.empty()) return {};
  auto rows = ListRows<Rel>(list, ctx, exec, mods);
  if (!rows) return core::Fail(rows.error());
  const RowsByKey<Rel> index(*rows);
  if constexpr (Rel::kToMany) {
    for (auto* record : list) {
      if (record != nullptr) (record->R.*Rel::kField).clear();
    }
    for (auto* record : list) {
      if (record == nullptr) continue;
      const auto key = KeyOf(record->*Rel::kOwnKey);
      if (!key) continue;
      index.ForEach(*key, [&](Target<Rel>* row) {
        SetInverse<Rel>(row, record, true);
        (record->R.*Rel::kField).push_back(row);
      });
    }
  } else {
    for (auto* record : list) {
      if (record == nullptr) continue;
      const auto key = KeyOf(record->*Rel::kOwnKey);
      if (!key) continue;
      if (auto* row = index.First(*key)) {
        SetInverse<Rel>(row, record, true);
        record->R.*Rel::kField = row;
      }
    }
  }
  return {};
}

// ---------------------------------------------------------------- preload

template <RelationshipDescription Rel>
core::Error CannotLoad(const sql::Any& value) {
  return core::Error::New(std::string(Rel::OwnerTable::kLowerName) + " cannot load " + std::string(value.TypeName()) +
                          " as " + core::Quote(Rel::kName));
}

// Stores what a preloader (or any caller) hands in under this relationship.
// A to-one relationship takes exactly a reference to the related record (a
// null one included); a to-many one exactly the related record list.
template <RelationshipDescription Rel>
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
template <RelationshipDescription First, RelationshipDescription... Rest>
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
template <sql::TableDescription D>
core::Status AfterQueryHook(typename D::Record* record, const sql::Context& ctx, sql::Executor& exec, int kind) {
  typename D::Slice list{record};
  return D::View().RunAfterQueryHooks(ctx, exec, list, kind);
}

template <sql::TableDescription D>
core::Status AfterQueryHook(typename D::Slice& list, const sql::Context& ctx, sql::Executor& exec, int kind) {
  return D::View().RunAfterQueryHooks(ctx, exec, list, kind);
}

// A setter given to an insert: its row, and a step that runs the table's
// before-insert hooks with it. Read through `setter` when the query runs.
template <sql::TableDescription D>
void ApplySetter(std::shared_ptr<const typename D::Setter> setter, sql::InsertQuery& q) {
  sql::ApplySetter<D>(std::move(setter), q, [](sql::Context ctx, sql::Executor& exec, const typename D::Setter& s) {
    return D::View().BeforeInsertHooks.Run(ctx, exec, s);
  });
}

// The insert modifier of a setter the caller hands over (a temporary): the
// modifier, and every query it is applied to, hold the setter themselves.
template <sql::TableDescription D>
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
template <RelationshipDescription Rel, class Q>
modAs<Q, typename Rel::TargetTable::Columns> JoinEntry(
    std::string typ, std::shared_ptr<const typename Rel::OwnerTable::Columns> owner) {
  using C = typename Rel::TargetTable::Columns;
  auto maker = [typ = std::move(typ), owner](C given) -> sql::Mod<Q> {
    return JoinOn<Q>(typ, Rel::TargetTable::View().Name, given.Alias(), (given.*Rel::kTargetColumn).ToExpr(),
                     ((*owner).*Rel::kOwnColumn).ToExpr());
  };
  return {Rel::TargetTable::View().Columns, std::move(maker)};
}

// The preloader factory of to-one relationship Rel. Each call reads the two
// table views anew.
template <RelationshipDescription Rel>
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
