// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#include "database/tessel/models/load_interfaces.h"

#include "database/tessel/models/a_owner.h"
#include "database/tessel/models/b_item.h"

namespace models {

bool OwnerAOwnerLoadInterface::Provides(const sql::Any& value) {
  return value.Get<BItem*>() != nullptr || value.Get<BItemSlice>() != nullptr;
}

core::Status OwnerAOwnerLoadInterface::Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                                 const sql::Mods<sql::SelectQuery>& mods) {
  if (auto* const* record = value.Get<BItem*>()) return LoadOwnerAOwner(*record, ctx, exec, mods);
  if (const auto* list = value.Get<BItemSlice>()) {
    BItemSlice records = *list;
    return records.LoadOwnerAOwner(ctx, exec, mods);
  }
  return core::Fail("object " + std::string(value.TypeName()) + " cannot load " + core::Quote("OwnerAOwner"));
}

bool OwnerBItemsLoadInterface::Provides(const sql::Any& value) {
  return value.Get<AOwner*>() != nullptr || value.Get<AOwnerSlice>() != nullptr;
}

core::Status OwnerBItemsLoadInterface::Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                                 const sql::Mods<sql::SelectQuery>& mods) {
  if (auto* const* record = value.Get<AOwner*>()) return LoadOwnerBItems(*record, ctx, exec, mods);
  if (const auto* list = value.Get<AOwnerSlice>()) {
    AOwnerSlice records = *list;
    return records.LoadOwnerBItems(ctx, exec, mods);
  }
  return core::Fail("object " + std::string(value.TypeName()) + " cannot load " + core::Quote("OwnerBItems"));
}

bool ParentBItemLoadInterface::Provides(const sql::Any& value) {
  return value.Get<BItem*>() != nullptr || value.Get<BItemSlice>() != nullptr;
}

core::Status ParentBItemLoadInterface::Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                                 const sql::Mods<sql::SelectQuery>& mods) {
  if (auto* const* record = value.Get<BItem*>()) return LoadParentBItem(*record, ctx, exec, mods);
  if (const auto* list = value.Get<BItemSlice>()) {
    BItemSlice records = *list;
    return records.LoadParentBItem(ctx, exec, mods);
  }
  return core::Fail("object " + std::string(value.TypeName()) + " cannot load " + core::Quote("ParentBItem"));
}

bool ParentBItemsLoadInterface::Provides(const sql::Any& value) {
  return value.Get<BItem*>() != nullptr || value.Get<BItemSlice>() != nullptr;
}

core::Status ParentBItemsLoadInterface::Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                                 const sql::Mods<sql::SelectQuery>& mods) {
  if (auto* const* record = value.Get<BItem*>()) return LoadParentBItems(*record, ctx, exec, mods);
  if (const auto* list = value.Get<BItemSlice>()) {
    BItemSlice records = *list;
    return records.LoadParentBItems(ctx, exec, mods);
  }
  return core::Fail("object " + std::string(value.TypeName()) + " cannot load " + core::Quote("ParentBItems"));
}

bool ReviewerAOwnerLoadInterface::Provides(const sql::Any& value) {
  return value.Get<BItem*>() != nullptr || value.Get<BItemSlice>() != nullptr;
}

core::Status ReviewerAOwnerLoadInterface::Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                                 const sql::Mods<sql::SelectQuery>& mods) {
  if (auto* const* record = value.Get<BItem*>()) return LoadReviewerAOwner(*record, ctx, exec, mods);
  if (const auto* list = value.Get<BItemSlice>()) {
    BItemSlice records = *list;
    return records.LoadReviewerAOwner(ctx, exec, mods);
  }
  return core::Fail("object " + std::string(value.TypeName()) + " cannot load " + core::Quote("ReviewerAOwner"));
}

bool ReviewerBItemsLoadInterface::Provides(const sql::Any& value) {
  return value.Get<AOwner*>() != nullptr || value.Get<AOwnerSlice>() != nullptr;
}

core::Status ReviewerBItemsLoadInterface::Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                                 const sql::Mods<sql::SelectQuery>& mods) {
  if (auto* const* record = value.Get<AOwner*>()) return LoadReviewerBItems(*record, ctx, exec, mods);
  if (const auto* list = value.Get<AOwnerSlice>()) {
    AOwnerSlice records = *list;
    return records.LoadReviewerBItems(ctx, exec, mods);
  }
  return core::Fail("object " + std::string(value.TypeName()) + " cannot load " + core::Quote("ReviewerBItems"));
}

}  // namespace models
