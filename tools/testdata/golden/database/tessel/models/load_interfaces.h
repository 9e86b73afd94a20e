// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#pragma once

// The load interfaces, one a relationship name: whatever has the load
// operation of that name provides it (the record references and record lists
// of every table with a relationship of that name).

#include "lib/core/error.h"
#include "lib/core/text.h"
#include "lib/sql/any.h"
#include "lib/sql/executor.h"
#include "lib/sql/query.h"

namespace models {

struct OwnerAOwnerLoadInterface {
  static bool Provides(const sql::Any& value);
  static core::Status Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                           const sql::Mods<sql::SelectQuery>& mods);
};

struct OwnerBItemsLoadInterface {
  static bool Provides(const sql::Any& value);
  static core::Status Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                           const sql::Mods<sql::SelectQuery>& mods);
};

struct ParentBItemLoadInterface {
  static bool Provides(const sql::Any& value);
  static core::Status Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                           const sql::Mods<sql::SelectQuery>& mods);
};

struct ParentBItemsLoadInterface {
  static bool Provides(const sql::Any& value);
  static core::Status Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                           const sql::Mods<sql::SelectQuery>& mods);
};

struct ReviewerAOwnerLoadInterface {
  static bool Provides(const sql::Any& value);
  static core::Status Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                           const sql::Mods<sql::SelectQuery>& mods);
};

struct ReviewerBItemsLoadInterface {
  static bool Provides(const sql::Any& value);
  static core::Status Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                           const sql::Mods<sql::SelectQuery>& mods);
};

}  // namespace models
