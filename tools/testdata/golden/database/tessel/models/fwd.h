// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#pragma once

// Every type of the data-model package declared up front: records refer to
// each other both ways, so each table's header needs the others' names,
// and the record lists must be complete before any relationship holder.

#include "lib/core/error.h"
#include "lib/sql/executor.h"
#include "lib/sql/query.h"
#include "lib/sql/record_list.h"

namespace sql {
template <class D>
class ViewQuery;
}  // namespace sql

namespace models {

struct AOwner;
struct BItem;
struct CSetting;

struct aOwnerTable;
struct bItemTable;
struct cSettingTable;

struct aOwnerColumns;
struct bItemColumns;
struct cSettingColumns;

// An ordered list of references to a_owner records; entries may be null.
class AOwnerSlice : public sql::RecordList<AOwner> {
 public:
  using RecordList::RecordList;

  // Runs the view's hooks for `kind` (1 select ... 4 delete) over this list.
  core::Status AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind);

  // Navigation: the related rows of every record of the list, not yet run.
  sql::ViewQuery<bItemTable> OwnerBItems(const sql::Mods<sql::SelectQuery>& mods = {}) const;
  sql::ViewQuery<bItemTable> ReviewerBItems(const sql::Mods<sql::SelectQuery>& mods = {}) const;

  // Loading: one query for the whole list; rows go to records by key.
  core::Status LoadOwnerBItems(const sql::Context& ctx, sql::Executor& exec,
                             const sql::Mods<sql::SelectQuery>& mods = {});
  core::Status LoadReviewerBItems(const sql::Context& ctx, sql::Executor& exec,
                                const sql::Mods<sql::SelectQuery>& mods = {});
};

// An ordered list of references to b_item records; entries may be null.
class BItemSlice : public sql::RecordList<BItem> {
 public:
  using RecordList::RecordList;

  // Runs the view's hooks for `kind` (1 select ... 4 delete) over this list.
  core::Status AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind);

  // Navigation: the related rows of every record of the list, not yet run.
  sql::ViewQuery<aOwnerTable> OwnerAOwner(const sql::Mods<sql::SelectQuery>& mods = {}) const;
  sql::ViewQuery<bItemTable> ParentBItem(const sql::Mods<sql::SelectQuery>& mods = {}) const;
  sql::ViewQuery<bItemTable> ParentBItems(const sql::Mods<sql::SelectQuery>& mods = {}) const;
  sql::ViewQuery<aOwnerTable> ReviewerAOwner(const sql::Mods<sql::SelectQuery>& mods = {}) const;

  // Loading: one query for the whole list; rows go to records by key.
  core::Status LoadOwnerAOwner(const sql::Context& ctx, sql::Executor& exec,
                             const sql::Mods<sql::SelectQuery>& mods = {});
  core::Status LoadParentBItem(const sql::Context& ctx, sql::Executor& exec,
                             const sql::Mods<sql::SelectQuery>& mods = {});
  core::Status LoadParentBItems(const sql::Context& ctx, sql::Executor& exec,
                              const sql::Mods<sql::SelectQuery>& mods = {});
  core::Status LoadReviewerAOwner(const sql::Context& ctx, sql::Executor& exec,
                                const sql::Mods<sql::SelectQuery>& mods = {});
};

// An ordered list of references to c_setting records; entries may be null.
class CSettingSlice : public sql::RecordList<CSetting> {
 public:
  using RecordList::RecordList;

  // Runs the view's hooks for `kind` (1 select ... 4 delete) over this list.
  core::Status AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind);
};

}  // namespace models
