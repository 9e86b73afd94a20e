// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#include "database/tessel/models/b_item.h"

#include "database/tessel/models/a_owner.h"
#include "database/tessel/models/load_interfaces.h"
#include "database/tessel/models/pattern.h"

// Compiled in the related tables' own units.
extern template class sql::View<models::aOwnerTable>;
extern template class sql::ViewQuery<models::aOwnerTable>;
extern template models::Preloader models::MakePreloader<models::aOwnerTable>(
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

bItemColumns buildBItemColumns(std::string_view alias) {
  return sql::BuildColumns<bItemTable>(alias);
}

bItemColumns bItemColumns::AliasedAs(std::string_view alias) const {
  return buildBItemColumns(alias);
}

void BItemSetter::Apply(sql::InsertQuery& q) const {
  pattern::ApplySetter<bItemTable>(sql::Referring(this), q);
}

BItemSetter::operator sql::Mod<sql::InsertQuery>() && {
  return pattern::HeldSetter<bItemTable>(std::move(*this));
}

core::Status BItem::AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind) {
  return pattern::AfterQueryHook<bItemTable>(this, ctx, exec, kind);
}

core::Status BItemSlice::AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind) {
  return pattern::AfterQueryHook<bItemTable>(*this, ctx, exec, kind);
}

core::Status Preload(BItem* record, std::string_view name, const sql::Any& value) {
  return pattern::Preload<
      OwnerAOwnerRel,
      ParentBItemRel,
      ParentBItemsRel,
      ReviewerAOwnerRel>(record, name, value);
}
core::Status BItem::Preload(std::string_view name, const sql::Any& value) {
  return models::Preload(this, name, value);
}

template <class Q>
bItemJoins<Q> buildBItemJoins(bItemColumns cols, std::string typ) {
  const auto owner = std::make_shared<const bItemColumns>(std::move(cols));
  return {
      typ,
      pattern::JoinEntry<OwnerAOwnerRel, Q>(typ, owner),
      pattern::JoinEntry<ParentBItemRel, Q>(typ, owner),
      pattern::JoinEntry<ParentBItemsRel, Q>(typ, owner),
      pattern::JoinEntry<ReviewerAOwnerRel, Q>(typ, owner)
  };
}
template bItemJoins<sql::SelectQuery> buildBItemJoins(bItemColumns, std::string);
template bItemJoins<sql::UpdateQuery> buildBItemJoins(bItemColumns, std::string);
template bItemJoins<sql::DeleteQuery> buildBItemJoins(bItemColumns, std::string);
template joinSet<bItemJoins<sql::SelectQuery>> buildJoinSet(const bItemColumns&,
    bItemJoins<sql::SelectQuery> (*)(bItemColumns, std::string));
template joinSet<bItemJoins<sql::UpdateQuery>> buildJoinSet(const bItemColumns&,
    bItemJoins<sql::UpdateQuery> (*)(bItemColumns, std::string));
template joinSet<bItemJoins<sql::DeleteQuery>> buildJoinSet(const bItemColumns&,
    bItemJoins<sql::DeleteQuery> (*)(bItemColumns, std::string));

bItemThenLoader buildBItemThenLoader() {
  return {
      thenLoadBuilder<OwnerAOwnerLoadInterface>("OwnerAOwner"),
      thenLoadBuilder<ParentBItemLoadInterface>("ParentBItem"),
      thenLoadBuilder<ParentBItemsLoadInterface>("ParentBItems"),
      thenLoadBuilder<ReviewerAOwnerLoadInterface>("ReviewerAOwner")
  };
}

bItemPreloader buildBItemPreloader() {
  return {
      pattern::PreloadFactoryOf<OwnerAOwnerRel>(),
      pattern::PreloadFactoryOf<ParentBItemRel>(),
      pattern::PreloadFactoryOf<ReviewerAOwnerRel>()
  };
}

// The filter builders and join records of the package's registries.
template <class Q>
bItemWhere<Q>::~bItemWhere() = default;
template struct bItemWhere<sql::SelectQuery>;
template struct bItemWhere<sql::UpdateQuery>;
template struct bItemWhere<sql::DeleteQuery>;
template struct bItemWhere<sql::ConflictClause>;
template bItemWhere<sql::SelectQuery> buildBItemWhere(const bItemColumns&);
template bItemWhere<sql::UpdateQuery> buildBItemWhere(const bItemColumns&);
template bItemWhere<sql::DeleteQuery> buildBItemWhere(const bItemColumns&);
template bItemWhere<sql::ConflictClause> buildBItemWhere(const bItemColumns&);

template <class Q>
bItemJoins<Q>::~bItemJoins() = default;
template struct bItemJoins<sql::SelectQuery>;
template struct bItemJoins<sql::UpdateQuery>;
template struct bItemJoins<sql::DeleteQuery>;

}  // namespace models

// Compiled here once for every unit that uses them.
template class sql::View<models::bItemTable>;
template class sql::ViewQuery<models::bItemTable>;
template models::Preloader models::MakePreloader<models::bItemTable>(
    models::RelationshipDescriptor, std::vector<std::string>, const std::vector<models::PreloadOption>&);
