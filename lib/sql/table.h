#pragma once
// What the query builder knows of one table (its description, stated by the
// TableDescription concept below), and the algorithms written once over
// that knowledge.

#include <array>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/core/error.h"
#include "lib/sql/expr.h"
#include "lib/sql/query.h"
#include "lib/values/values.h"

namespace sql {

enum ColumnFlag : uint8_t { kPrimaryKey = 1, kAutoIncrement = 2 };

struct ColumnSpec {
  std::string_view name;
  uint8_t flags = 0;
};

template <class D>
class View;

namespace detail {

template <class T>
struct IsColumnSpecs : std::false_type {};
template <size_t N>
struct IsColumnSpecs<std::array<ColumnSpec, N>> : std::true_type {};

// Whether T is a tuple of N pointers to data members of C.
template <class T, class C, size_t N>
struct IsMembersOf : std::false_type {};
template <class C, size_t N, class... M>
struct IsMembersOf<std::tuple<M C::*...>, C, N>
    : std::bool_constant<sizeof...(M) == N && (std::is_member_object_pointer_v<M C::*> && ...)> {};

// Whether P (a tuple's type, as declared) holds one pointer to a data member
// of C a column of D, as kFields, kSetterFields and kColumnExprs do.
template <class P, class C, class D>
concept ColumnMembers = IsMembersOf<std::remove_cv_t<P>, C, D::kColumns.size()>::value;

}  // namespace detail

// A table description D: what a table's generated unit states of it, and
// all the query builder and the per-table pattern know of it.
//   using Record, Slice, Setter, Columns;            the table's own types
//   static constexpr std::string_view kName;         "locations_package"
//   static constexpr std::string_view kRecordName;   "LocationsPackage"
//   static constexpr std::string_view kLowerName;    "locationsPackage", as messages name the table
//   static constexpr std::string_view kRefTypeName, kSliceTypeName;
//                                 "*models.LocationsPackage", "models.LocationsPackageSlice"
//   static constexpr std::array<ColumnSpec, N> kColumns;   names and key marks, in column order
//   static constexpr auto kFields;       tuple of Record member pointers, in column order
//   static constexpr auto kSetterFields; tuple of Setter member pointers, in column order
//   static constexpr auto kColumnExprs;  tuple of Columns member pointers, in column order
//   static View<D>& View();              the table view registered at start-up
// The columns view has the qualified column list `ColumnList` and the alias
// `tableAlias` its columns are qualified by. The types must be complete
// where a template that requires the concept is used.
template <class D>
concept TableDescription =
    requires {
      typename D::Record;
      typename D::Slice;
      typename D::Setter;
      typename D::Columns;
      { D::kName } -> std::convertible_to<std::string_view>;
      { D::kRecordName } -> std::convertible_to<std::string_view>;
      { D::kLowerName } -> std::convertible_to<std::string_view>;
      { D::kRefTypeName } -> std::convertible_to<std::string_view>;
      { D::kSliceTypeName } -> std::convertible_to<std::string_view>;
      D::kColumns;
      D::kFields;
      D::kSetterFields;
      D::kColumnExprs;
      { D::View() } -> std::same_as<View<D>&>;
    } &&
    detail::IsColumnSpecs<std::remove_cv_t<decltype(D::kColumns)>>::value &&
    detail::ColumnMembers<decltype(D::kFields), typename D::Record, D> &&
    detail::ColumnMembers<decltype(D::kSetterFields), typename D::Setter, D> &&
    detail::ColumnMembers<decltype(D::kColumnExprs), typename D::Columns, D> &&
    requires(typename D::Columns& c) {
      c.ColumnList;
      c.tableAlias;
    };

// The position of a column in D's column order, if D has it.
template <TableDescription D>
std::optional<size_t> ColumnIndex(std::string_view name) {
  for (size_t i = 0; i < D::kColumns.size(); ++i) {
    if (D::kColumns[i].name == name) return i;
  }
  return std::nullopt;
}

namespace detail {

template <class D, size_t... I>
constexpr auto MakeScanners(std::index_sequence<I...>) {
  using R = typename D::Record;
  using Fn = core::Status (*)(R&, const values::Value&);
  return std::array<Fn, sizeof...(I)>{
      +[](R& r, const values::Value& v) { return values::Scan(v, r.*std::get<I>(D::kFields)); }...};
}

template <class D, size_t... I>
constexpr auto MakeReaders(std::index_sequence<I...>) {
  using R = typename D::Record;
  using Fn = values::Value (*)(const R&);
  return std::array<Fn, sizeof...(I)>{+[](const R& r) { return values::ToValue(r.*std::get<I>(D::kFields)); }...};
}

template <class T>
struct IsOptNull : std::false_type {};
template <class T>
struct IsOptNull<values::OptNull<T>> : std::true_type {};

// One item of a setter's insert row. It reads the setter when the row is
// written, not when it is made.
template <class D, size_t I>
struct SetterItem final : Expr::Node {
  std::shared_ptr<const typename D::Setter> setter;
  explicit SetterItem(std::shared_ptr<const typename D::Setter> s) : setter(std::move(s)) {}

  void Write(Writer& w) const override {
    const auto& field = (*setter).*std::get<I>(D::kSetterFields);
    using F = std::decay_t<decltype(field)>;
    if constexpr (IsOptNull<F>::value) {
      switch (field.state()) {
        case F::State::kUnset: w.Raw("DEFAULT"); return;
        case F::State::kNull: w.Arg(values::Value()); return;
        case F::State::kValue: w.Arg(values::ToValue(field.GetOrZero())); return;
      }
      std::fputs("no value present\n", stderr);
      std::abort();
    } else {
      if (field.IsSet()) {
        w.Arg(values::ToValue(field.GetOrZero()));
      } else {
        w.Raw("DEFAULT");
      }
    }
  }
};

template <class D, size_t... I>
std::vector<Expr> SetterRow(const std::shared_ptr<const typename D::Setter>& s, std::index_sequence<I...>) {
  return {Expr(std::make_shared<const SetterItem<D, I>>(s))...};
}

template <class D, size_t... I>
void FillColumns(typename D::Columns& c, std::string_view alias, std::index_sequence<I...>) {
  ((c.*std::get<I>(D::kColumnExprs) = Column{std::string(alias), std::string(D::kColumns[I].name)}), ...);
}

}  // namespace detail

// Scans one result cell into the record field at column position `index`.
template <TableDescription D>
core::Status ScanField(typename D::Record& record, size_t index, const values::Value& cell) {
  static constexpr auto kScanners = detail::MakeScanners<D>(std::make_index_sequence<D::kColumns.size()>());
  return kScanners[index](record, cell);
}

// The record field at column position `index`, as a bound argument holds it
// (a null field as SQL NULL).
template <TableDescription D>
values::Value FieldValue(const typename D::Record& record, size_t index) {
  static constexpr auto kReaders = detail::MakeReaders<D>(std::make_index_sequence<D::kColumns.size()>());
  return kReaders[index](record);
}

// A new columns view of D for `alias`: the column list qualified by the table
// name, the alias, and one column expression a column qualified by the alias.
template <TableDescription D>
typename D::Columns BuildColumns(std::string_view alias) {
  typename D::Columns c;
  c.ColumnList.parent = {std::string(D::kName)};
  c.ColumnList.names.reserve(D::kColumns.size());
  for (const auto& col : D::kColumns) {
    if (!col.name.empty()) c.ColumnList.names.emplace_back(col.name);
  }
  c.tableAlias = std::string(alias);
  detail::FillColumns<D>(c, alias, std::make_index_sequence<D::kColumns.size()>());
  return c;
}

// Gives a setter to an insert query: one hook that runs `before_insert` with
// the setter, and one row of as many items as the table has columns. Both
// read the setter through `setter` when they run: either a pointer that owns
// the setter (the query then keeps it alive) or one that only refers to a
// caller's setter, which must then outlive the query.
template <TableDescription D, class BeforeInsert>
void ApplySetter(std::shared_ptr<const typename D::Setter> setter, InsertQuery& q, BeforeInsert before_insert) {
  q.rows.push_back(detail::SetterRow<D>(setter, std::make_index_sequence<D::kColumns.size()>()));
  q.hooks.push_back([setter = std::move(setter), before_insert](Context ctx, Executor& exec) {
    return before_insert(ctx, exec, *setter);
  });
}

// A pointer through which an insert refers to a caller's setter without
// owning it.
template <class S>
std::shared_ptr<const S> Referring(const S* setter) {
  return std::shared_ptr<const S>(std::shared_ptr<const S>(), setter);
}

}  // namespace sql
