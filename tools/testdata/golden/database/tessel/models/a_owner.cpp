// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#include "database/tessel/models/a_owner.h"

#include "database/tessel/models/b_item.h"
#include "database/tessel/models/load_interfaces.h"
#include "database/tessel/models/pattern.h"

// Compiled in the related tables' own units.
extern template class sql::View<models::bItemTable>;
extern template class sql::ViewQuery<models::bItemTable>;
extern template models::Preloader models::MakePreloader<models::bItemTable>(
    models::RelationshipDescriptor, std::vector<std::string>, const std::vector<models::PreloadOption>&);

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
struct ReviewerBItemsRel {
  using OwnerTable = aOwnerTable;
  using TargetTable = bItemTable;
  static constexpr std::string_view kName = "ReviewerBItems";
  static constexpr bool kToMany = true;
  static constexpr bool kInverseToMany = false;
  static constexpr auto kOwnKey = &AOwner::ID;
  static constexpr auto kTargetKey = &BItem::ReviewerID;
  static constexpr auto kTargetColumn = &bItemColumns::ReviewerID;
  static constexpr auto kField = &aOwnerR::ReviewerBItems;
  static constexpr auto kInverse = &bItemR::ReviewerAOwner;
  static constexpr auto kOwnColumn = &aOwnerColumns::ID;
  static constexpr std::string_view kOwnColumnName = "id";
  static constexpr std::string_view kTargetColumnName = "reviewer_id";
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

// ReviewerBItems: to-many, a_owner.id -> b_item.reviewer_id.
sql::ViewQuery<bItemTable> AOwner::ReviewerBItems(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<ReviewerBItemsRel>(*this, mods);
}
sql::ViewQuery<bItemTable> AOwnerSlice::ReviewerBItems(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<ReviewerBItemsRel>(*this, mods);
}
core::Status LoadReviewerBItems(AOwner* record, const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<ReviewerBItemsRel>(record, ctx, exec, mods);
}
core::Status AOwner::LoadReviewerBItems(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return models::LoadReviewerBItems(this, ctx, exec, mods);
}
core::Status AOwnerSlice::LoadReviewerBItems(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<ReviewerBItemsRel>(*this, ctx, exec, mods);
}

core::Status Preload(AOwner* record, std::string_view name, const sql::Any& value) {
  return pattern::Preload<
      OwnerBItemsRel,
      ReviewerBItemsRel>(record, name, value);
}
core::Status AOwner::Preload(std::string_view name, const sql::Any& value) {
  return models::Preload(this, name, value);
}

template <class Q>
aOwnerJoins<Q> buildAOwnerJoins(aOwnerColumns cols, std::string typ) {
  const auto owner = std::make_shared<const aOwnerColumns>(std::move(cols));
  return {
      typ,
      pattern::JoinEntry<OwnerBItemsRel, Q>(typ, owner),
      pattern::JoinEntry<ReviewerBItemsRel, Q>(typ, owner)
  };
}
template aOwnerJoins<sql::SelectQuery> buildAOwnerJoins(aOwnerColumns, std::string);
template aOwnerJoins<sql::UpdateQuery> buildAOwnerJoins(aOwnerColumns, std::string);
template aOwnerJoins<sql::DeleteQuery> buildAOwnerJoins(aOwnerColumns, std::string);
template joinSet<aOwnerJoins<sql::SelectQuery>> buildJoinSet(const aOwnerColumns&,
    aOwnerJoins<sql::SelectQuery> (*)(aOwnerColumns, std::string));
template joinSet<aOwnerJoins<sql::UpdateQuery>> buildJoinSet(const aOwnerColumns&,
    aOwnerJoins<sql::UpdateQuery> (*)(aOwnerColumns, std::string));
template joinSet<aOwnerJoins<sql::DeleteQuery>> buildJoinSet(const aOwnerColumns&,
    aOwnerJoins<sql::DeleteQuery> (*)(aOwnerColumns, std::string));

aOwnerThenLoader buildAOwnerThenLoader() {
  return {
      thenLoadBuilder<OwnerBItemsLoadInterface>("OwnerBItems"),
      thenLoadBuilder<ReviewerBItemsLoadInterface>("ReviewerBItems")
  };
}

aOwnerPreloader buildAOwnerPreloader() {
  return {};
}

// The filter builders and join records of the package's registries.
template <class Q>
aOwnerWhere<Q>::~aOwnerWhere() = default;
template struct aOwnerWhere<sql::SelectQuery>;
template struct aOwnerWhere<sql::UpdateQuery>;
template struct aOwnerWhere<sql::DeleteQuery>;
template struct aOwnerWhere<sql::ConflictClause>;
template aOwnerWhere<sql::SelectQuery> buildAOwnerWhere(const aOwnerColumns&);
template aOwnerWhere<sql::UpdateQuery> buildAOwnerWhere(const aOwnerColumns&);
template aOwnerWhere<sql::DeleteQuery> buildAOwnerWhere(const aOwnerColumns&);
template aOwnerWhere<sql::ConflictClause> buildAOwnerWhere(const aOwnerColumns&);

template <class Q>
aOwnerJoins<Q>::~aOwnerJoins() = default;
template struct aOwnerJoins<sql::SelectQuery>;
template struct aOwnerJoins<sql::UpdateQuery>;
template struct aOwnerJoins<sql::DeleteQuery>;

}  // namespace models

// Compiled here once for every unit that uses them.
template class sql::View<models::aOwnerTable>;
template class sql::ViewQuery<models::aOwnerTable>;
template models::Preloader models::MakePreloader<models::aOwnerTable>(
    models::RelationshipDescriptor, std::vector<std::string>, const std::vector<models::PreloadOption>&);
