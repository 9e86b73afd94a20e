// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#include "database/tessel/models/a_owner.h"

#include "database/tessel/models/b_item.h"
#include "database/tessel/models/load_interfaces.h"
#include "database/tessel/models/pattern.h"

namespace models {
namespace {

// The relationships of a_owner, in holder order.
struct OwnerBItemsRel {
  using OwnerTable = aOwnerTable;
  using TargetTable = bItemTable;
  static constexpr std::string_view kName = "OwnerBItems";
  static constexpr bool kToMany = true;
  static constexpr bool kInverseToMany = false;
  static constexpr auto kOwnKey = &AOwner::UUID;
  static constexpr auto kTargetKey = &BItem::OwnerID;
  static constexpr auto kTargetColumn = &bItemColumns::OwnerID;
  static constexpr auto kField = &aOwnerR::OwnerBItems;
  static constexpr auto kInverse = &bItemR::OwnerAOwner;
  static constexpr auto kOwnColumn = &aOwnerColumns::UUID;
  static constexpr std::string_view kOwnColumnName = "uuid";
  static constexpr std::string_view kTargetColumnName = "owner_id";
};

}  // namespace

aOwnerColumns buildAOwnerColumns(std::string_view alias) {
  return sql::BuildColumns<aOwnerTable>(alias);
}

aOwnerColumns aOwnerColumns::AliasedAs(std::string_view alias) const {
  return buildAOwnerColumns(alias);
}

void AOwnerSetter::Apply(sql::InsertQuery& q) const {
  pattern::ApplySetter<aOwnerTable>(sql::Referring(this), q);
}

AOwnerSetter::operator sql::Mod<sql::InsertQuery>() && {
  return pattern::HeldSetter<aOwnerTable>(std::move(*this));
}

core::Status AOwner::AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind) {
  return pattern::AfterQueryHook<aOwnerTable>(this, ctx, exec, kind);
}

core::Status AOwnerSlice::AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind) {
  return pattern::AfterQueryHook<aOwnerTable>(*this, ctx, exec, kind);
}

// OwnerBItems: to-many, a_owner.uuid -> b_item.owner_id.
sql::ViewQuery<bItemTable> AOwner::OwnerBItems(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<OwnerBItemsRel>(*this, mods);
}
sql::ViewQuery<bItemTable> AOwnerSlice::OwnerBItems(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<OwnerBItemsRel>(*this, mods);
}
core::Status LoadOwnerBItems(AOwner* record, const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<OwnerBItemsRel>(record, ctx, exec, mods);
}
core::Status AOwner::LoadOwnerBItems(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return models::LoadOwnerBItems(this, ctx, exec, mods);
}
core::Status AOwnerSlice::LoadOwnerBItems(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<OwnerBItemsRel>(*this, ctx, exec, mods);
}

core::Status Preload(AOwner* record, std::string_view name, const sql::Any& value) {
  return pattern::Preload<
      OwnerBItemsRel>(record, name, value);
}
core::Status AOwner::Preload(std::string_view name, const sql::Any& value) {
  return models::Preload(this, name, value);
}

template <class Q>
aOwnerJoins<Q> buildAOwnerJoins(aOwnerColumns cols, std::string typ) {
  const auto owner = std::make_shared<const aOwnerColumns>(std::move(cols));
  return {
      typ,
      pattern::JoinEntry<OwnerBItemsRel, Q>(typ, owner)
  };
}
template aOwnerJoins<sql::SelectQuery> buildAOwnerJoins(aOwnerColumns, std::string);
template aOwnerJoins<sql::UpdateQuery> buildAOwnerJoins(aOwnerColumns, std::string);
template aOwnerJoins<sql::DeleteQuery> buildAOwnerJoins(aOwnerColumns, std::string);

aOwnerThenLoader buildAOwnerThenLoader() {
  return {
      thenLoadBuilder<OwnerBItemsLoadInterface>("OwnerBItems")
  };
}

aOwnerPreloader buildAOwnerPreloader() {
  return {};
}

}  // namespace models
