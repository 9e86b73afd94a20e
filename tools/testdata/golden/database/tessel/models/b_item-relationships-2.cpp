// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

// The operations of some of the relationships of b_item (see b_item.cpp).

#include "database/tessel/models/b_item.h"

#include "database/tessel/models/a_owner.h"
#include "database/tessel/models/pattern.h"

// Compiled in the related tables' own units.
extern template class sql::View<models::aOwnerTable>;
extern template class sql::ViewQuery<models::aOwnerTable>;
extern template models::Preloader models::MakePreloader<models::aOwnerTable>(
    models::RelationshipDescriptor, std::vector<std::string>, const std::vector<models::PreloadOption>&);

namespace models {
namespace {

// The relationships of b_item, in holder order.
struct ReviewerAOwnerRel {
  using OwnerTable = bItemTable;
  using TargetTable = aOwnerTable;
  static constexpr std::string_view kName = "ReviewerAOwner";
  static constexpr bool kToMany = false;
  static constexpr bool kInverseToMany = true;
  static constexpr auto kOwnKey = &BItem::ReviewerID;
  static constexpr auto kTargetKey = &AOwner::ID;
  static constexpr auto kTargetColumn = &aOwnerColumns::ID;
  static constexpr auto kField = &bItemR::ReviewerAOwner;
  static constexpr auto kInverse = &aOwnerR::ReviewerBItems;
  static constexpr auto kOwnColumn = &bItemColumns::ReviewerID;
  static constexpr std::string_view kOwnColumnName = "reviewer_id";
  static constexpr std::string_view kTargetColumnName = "id";
};

}  // namespace

// ReviewerAOwner: to-one, b_item.reviewer_id -> a_owner.id.
sql::ViewQuery<aOwnerTable> BItem::ReviewerAOwner(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<ReviewerAOwnerRel>(*this, mods);
}
sql::ViewQuery<aOwnerTable> BItemSlice::ReviewerAOwner(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<ReviewerAOwnerRel>(*this, mods);
}
core::Status LoadReviewerAOwner(BItem* record, const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<ReviewerAOwnerRel>(record, ctx, exec, mods);
}
core::Status BItem::LoadReviewerAOwner(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return models::LoadReviewerAOwner(this, ctx, exec, mods);
}
core::Status BItemSlice::LoadReviewerAOwner(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<ReviewerAOwnerRel>(*this, ctx, exec, mods);
}

}  // namespace models
