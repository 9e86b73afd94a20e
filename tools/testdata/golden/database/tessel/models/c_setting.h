// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#pragma once

// The records of c_setting.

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

// One row of c_setting.
struct CSetting {
  std::string Name;
  values::Null<std::string> Value;
  bool On = false;

  // Runs the view's hooks for `kind` over a list of this record alone.
  core::Status AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind);
};

// One row to insert into c_setting: every field unset until given a value.
struct CSettingSetter {
  values::Opt<std::string> Name{};
  values::OptNull<std::string> Value{};
  values::Opt<bool> On{};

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

// The columns of c_setting under one alias.
struct cSettingColumns {
  sql::ColumnList ColumnList;
  std::string tableAlias;
  sql::Column Name;
  sql::Column Value;
  sql::Column On;

  std::string Alias() const { return tableAlias; }
  // The view built anew for another alias.
  cSettingColumns AliasedAs(std::string_view alias) const;
  friend bool operator==(const cSettingColumns&, const cSettingColumns&) = default;
};

// A new columns view of c_setting for `alias`.
cSettingColumns buildCSettingColumns(std::string_view alias);

// Ready-made WHERE conditions on every column of c_setting, for one kind of query.
template <class Q>
struct cSettingWhere {
  sql::WhereCol<Q, std::string> Name;
  sql::WhereNullCol<Q, std::string> Value;
  sql::WhereCol<Q, bool> On;

  ~cSettingWhere();  // in c_setting.cpp, with the builder's instances
};

template <class Q>
cSettingWhere<Q> buildCSettingWhere(const cSettingColumns& c) {
  return {c.Name, c.Value, c.On};
}

// What the query builder knows of c_setting.
struct cSettingTable {
  using Record = CSetting;
  using Slice = CSettingSlice;
  using Setter = CSettingSetter;
  using Columns = cSettingColumns;

  static constexpr std::string_view kName = "c_setting";
  static constexpr std::string_view kRecordName = "CSetting";
  static constexpr std::string_view kRefTypeName = "*models.CSetting";
  static constexpr std::string_view kSliceTypeName = "models.CSettingSlice";
  static constexpr std::string_view kLowerName = "cSetting";
  static constexpr std::array<sql::ColumnSpec, 3> kColumns{{
      {"name", sql::kPrimaryKey},
      {"value"},
      {"on"},
  }};
  static constexpr auto kFields = std::tuple{
      &CSetting::Name,
      &CSetting::Value,
      &CSetting::On};
  static constexpr auto kSetterFields = std::tuple{
      &CSettingSetter::Name,
      &CSettingSetter::Value,
      &CSettingSetter::On};
  static constexpr auto kColumnExprs = std::tuple{
      &cSettingColumns::Name,
      &cSettingColumns::Value,
      &cSettingColumns::On};

  // The table view registered at start-up.
  static sql::View<cSettingTable>& View();
};

}  // namespace models
