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
extern template class sql::View<models::bItemTable>;
extern template class sql::ViewQuery<models::bItemTable>;
extern template models::Preloader models::MakePreloader<models::bItemTable>(
    models::RelationshipDescriptor, std::vector<std::string>, const std::vector<models::PreloadOption>&);

namespace models {
namespace {

// The relationships of b_item, in holder order.
struct OwnerAOwnerRel {
  using OwnerTable = bItemTable;
  using TargetTable = aOwnerTable;
  static constexpr std::string_view kName = "OwnerAOwner";
  static constexpr bool kToMany = false;
  static constexpr bool kInverseToMany = true;
  static constexpr auto kOwnKey = &BItem::OwnerID;
  static constexpr auto kTargetKey = &AOwner::UUID;
  static constexpr auto kTargetColumn = &aOwnerColumns::UUID;
  static constexpr auto kField = &bItemR::OwnerAOwner;
  static constexpr auto kInverse = &aOwnerR::OwnerBItems;
  static constexpr auto kOwnColumn = &bItemColumns::OwnerID;
  static constexpr std::string_view kOwnColumnName = "owner_id";
  static constexpr std::string_view kTargetColumnName = "uuid";
};
struct ParentBItemRel {
  using OwnerTable = bItemTable;
  using TargetTable = bItemTable;
  static constexpr std::string_view kName = "ParentBItem";
  static constexpr bool kToMany = false;
  static constexpr bool kInverseToMany = true;
  static constexpr auto kOwnKey = &BItem::ParentID;
  static constexpr auto kTargetKey = &BItem::ID;
  static constexpr auto kTargetColumn = &bItemColumns::ID;
  static constexpr auto kField = &bItemR::ParentBItem;
  static constexpr auto kInverse = &bItemR::ParentBItems;
  static constexpr auto kOwnColumn = &bItemColumns::ParentID;
  static constexpr std::string_view kOwnColumnName = "parent_id";
  static constexpr std::string_view kTargetColumnName = "id";
};
struct ParentBItemsRel {
  using OwnerTable = bItemTable;
  using TargetTable = bItemTable;
  static constexpr std::string_view kName = "ParentBItems";
  static constexpr bool kToMany = true;
  static constexpr bool kInverseToMany = false;
  static constexpr auto kOwnKey = &BItem::ID;
  static constexpr auto kTargetKey = &BItem::ParentID;
  static constexpr auto kTargetColumn = &bItemColumns::ParentID;
  static constexpr auto kField = &bItemR::ParentBItems;
  static constexpr auto kInverse = &bItemR::ParentBItem;
  static constexpr auto kOwnColumn = &bItemColumns::ID;
  static constexpr std::string_view kOwnColumnName = "id";
  static constexpr std::string_view kTargetColumnName = "parent_id";
};

}  // namespace

// OwnerAOwner: to-one, b_item.owner_id -> a_owner.uuid.
sql::ViewQuery<aOwnerTable> BItem::OwnerAOwner(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<OwnerAOwnerRel>(*this, mods);
}
sql::ViewQuery<aOwnerTable> BItemSlice::OwnerAOwner(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<OwnerAOwnerRel>(*this, mods);
}
core::Status LoadOwnerAOwner(BItem* record, const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<OwnerAOwnerRel>(record, ctx, exec, mods);
}
core::Status BItem::LoadOwnerAOwner(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return models::LoadOwnerAOwner(this, ctx, exec, mods);
}
core::Status BItemSlice::LoadOwnerAOwner(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<OwnerAOwnerRel>(*this, ctx, exec, mods);
}

// ParentBItem: to-one, b_item.parent_id -> b_item.id.
sql::ViewQuery<bItemTable> BItem::ParentBItem(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<ParentBItemRel>(*this, mods);
}
sql::ViewQuery<bItemTable> BItemSlice::ParentBItem(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<ParentBItemRel>(*this, mods);
}
core::Status LoadParentBItem(BItem* record, const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<ParentBItemRel>(record, ctx, exec, mods);
}
core::Status BItem::LoadParentBItem(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return models::LoadParentBItem(this, ctx, exec, mods);
}
core::Status BItemSlice::LoadParentBItem(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<ParentBItemRel>(*this, ctx, exec, mods);
}

// ParentBItems: to-many, b_item.id -> b_item.parent_id.
sql::ViewQuery<bItemTable> BItem::ParentBItems(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<ParentBItemsRel>(*this, mods);
}
sql::ViewQuery<bItemTable> BItemSlice::ParentBItems(
    const sql::Mods<sql::SelectQuery>& mods) const {
  return pattern::Navigate<ParentBItemsRel>(*this, mods);
}
core::Status LoadParentBItems(BItem* record, const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<ParentBItemsRel>(record, ctx, exec, mods);
}
core::Status BItem::LoadParentBItems(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return models::LoadParentBItems(this, ctx, exec, mods);
}
core::Status BItemSlice::LoadParentBItems(const sql::Context& ctx, sql::Executor& exec,
    const sql::Mods<sql::SelectQuery>& mods) {
  return pattern::Load<ParentBItemsRel>(*this, ctx, exec, mods);
}

}  // namespace models
