// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#include "database/tessel/models/c_setting.h"

#include "database/tessel/models/load_interfaces.h"
#include "database/tessel/models/pattern.h"

namespace models {

cSettingColumns buildCSettingColumns(std::string_view alias) {
  return sql::BuildColumns<cSettingTable>(alias);
}

cSettingColumns cSettingColumns::AliasedAs(std::string_view alias) const {
  return buildCSettingColumns(alias);
}

void CSettingSetter::Apply(sql::InsertQuery& q) const {
  pattern::ApplySetter<cSettingTable>(sql::Referring(this), q);
}

CSettingSetter::operator sql::Mod<sql::InsertQuery>() && {
  return pattern::HeldSetter<cSettingTable>(std::move(*this));
}

core::Status CSetting::AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind) {
  return pattern::AfterQueryHook<cSettingTable>(this, ctx, exec, kind);
}

core::Status CSettingSlice::AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind) {
  return pattern::AfterQueryHook<cSettingTable>(*this, ctx, exec, kind);
}

// The filter builders and join records of the package's registries.
template <class Q>
cSettingWhere<Q>::~cSettingWhere() = default;
template struct cSettingWhere<sql::SelectQuery>;
template struct cSettingWhere<sql::UpdateQuery>;
template struct cSettingWhere<sql::DeleteQuery>;
template struct cSettingWhere<sql::ConflictClause>;
template cSettingWhere<sql::SelectQuery> buildCSettingWhere(const cSettingColumns&);
template cSettingWhere<sql::UpdateQuery> buildCSettingWhere(const cSettingColumns&);
template cSettingWhere<sql::DeleteQuery> buildCSettingWhere(const cSettingColumns&);
template cSettingWhere<sql::ConflictClause> buildCSettingWhere(const cSettingColumns&);

}  // namespace models

// Compiled here once for every unit that uses them.
template class sql::View<models::cSettingTable>;
template class sql::ViewQuery<models::cSettingTable>;
