#pragma once
// How a preloader works on a query: it left-joins the related table under
// an alias of its own, adds the related columns to the select list as
// "alias.column", and for every row hands the related record (or a null one
// when the join found nothing) to the owner record's Preload.

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "database/tessel/models/preloader.h"
#include "lib/core/error.h"
#include "lib/core/text.h"
#include "lib/sql/any.h"
#include "lib/sql/executor.h"
#include "lib/sql/query.h"
#include "lib/sql/table.h"
#include "lib/sql/view.h"

namespace models {

namespace detail {

// "table_N", N drawn from 0 to 9999, redrawn while the query already has it.
inline std::string DrawAlias(sql::SelectQuery& q, const std::string& table) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> n(0, 9999);
  for (;;) {
    std::string alias = table + "_" + std::to_string(n(rng));
    bool taken = false;
    for (const auto& a : q.join_aliases) taken = taken || a == alias;
    if (!taken) {
      q.join_aliases.push_back(alias);
      return alias;
    }
  }
}

// The preloader of a relationship whose related table is described by T.
template <class T>
class PreloadImpl final : public Preloader::Impl, public std::enable_shared_from_this<PreloadImpl<T>> {
 public:
  using Record = typename T::Record;

  PreloadImpl(RelationshipDescriptor desc, std::vector<std::string> columns, const std::vector<PreloadOption>& options)
      : desc_(std::move(desc)), columns_(std::move(columns)) {
    for (const auto& o : options) {
      if (const auto* p = o.nested()) nested_.push_back(*p);
      if (const auto* l = o.loader()) loaders_.push_back(*l);
    }
  }

  const std::string& FromAlias() const override { return desc_.Sides.front().From; }

  sql::PreloadHook Attach(sql::SelectQuery& q, const std::string& parent_alias) override {
    std::string parent = parent_alias;
    std::string alias;
    for (const auto& side : desc_.Sides) {
      alias = DrawAlias(q, side.To);
      sql::JoinClause join;
      join.type = "LEFT JOIN";
      join.table = sql::Binary(sql::Quote({side.To}), "AS", sql::Quote({alias}));
      std::vector<sql::Expr> on;
      for (size_t i = 0; i < side.FromColumns.size() && i < side.ToColumns.size(); ++i) {
        on.push_back(sql::Binary(sql::Quote({parent, side.FromColumns[i]}), "=", sql::Quote({alias, side.ToColumns[i]})));
      }
      join.on.push_back(sql::Join(std::move(on), " AND "));
      q.joins.push_back(std::move(join));
      parent = alias;
    }
    for (const auto& c : columns_) {
      if (c.empty()) continue;
      q.columns.push_back(sql::Binary(sql::Quote({alias, c}), "AS", sql::Quote({alias + "." + c})));
    }
    std::vector<sql::PreloadHook> children;
    for (const auto& n : nested_) children.push_back(n->Attach(q, alias));

    auto self = this->shared_from_this();
    sql::PreloadHook hook;
    hook.on_row = [self, alias, children](const sql::Context& ctx, const sql::Rows& rows, size_t row,
                                          const sql::PreloadOwner& owner) -> core::Status {
      return self->MapRow(ctx, rows, row, owner, alias, children);
    };
    hook.on_done = [self, children](const sql::Context& ctx, sql::Executor& exec) -> core::Status {
      for (const auto& c : children) {
        if (c.on_done) {
          if (auto st = c.on_done(ctx, exec); !st) return st;
        }
      }
      return self->RunLoaders(ctx, exec);
    };
    return hook;
  }

 private:
  core::Status MapRow(const sql::Context& ctx, const sql::Rows& rows, size_t row, const sql::PreloadOwner& owner,
                      const std::string& alias, const std::vector<sql::PreloadHook>& children) {
    if (!owner.preload) return core::Fail("object " + std::string(owner.type_name) + " cannot pre load");
    const std::string prefix = alias + ".";
    const auto& cells = rows.rows[row];
    Record* related = nullptr;
    for (size_t c = 0; c < rows.columns.size() && c < cells.size(); ++c) {
      const std::string& name = rows.columns[c];
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      if (std::holds_alternative<std::monostate>(cells[c])) continue;  // NULL leaves the field empty
      const auto index = sql::ColumnIndex<T>(std::string_view(name).substr(prefix.size()));
      if (!index) continue;
      if (related == nullptr) related = ctx.store->template New<Record>();
      if (auto st = sql::ScanField<T>(*related, *index, cells[c]); !st) {
        return core::Fail("sql: scanning column " + core::Quote(name) + ": " + st.error().message());
      }
    }
    const sql::PreloadOwner related_owner{
        T::kRefTypeName, [related](std::string_view n, const sql::Any& v) { return Preload(related, n, v); }};
    for (const auto& child : children) {
      if (auto st = child.on_row(ctx, rows, row, related_owner); !st) return st;
    }
    if (!loaders_.empty()) mapped_.push_back(related);
    return owner.preload(desc_.Name, sql::AnyOf<T>(related));
  }

  core::Status RunLoaders(const sql::Context& ctx, sql::Executor& exec) {
    if (loaders_.empty() || mapped_.empty()) return {};
    sql::Any value;
    if (mapped_.size() == 1) {
      value = sql::AnyOf<T>(mapped_.front());
    } else {
      typename T::Slice list;
      for (Record* r : mapped_) list.push_back(r);
      value = sql::AnyOf<T>(std::move(list));
    }
    for (const auto& l : loaders_) {
      if (auto st = l.Run(ctx, exec, value); !st) return st;
    }
    return {};
  }

  RelationshipDescriptor desc_;
  std::vector<std::string> columns_;
  std::vector<std::shared_ptr<Preloader::Impl>> nested_;
  std::vector<Loader> loaders_;
  std::vector<Record*> mapped_;  // kept for the loaders; a preloader serves one query
};

}  // namespace detail

// The preload operation: a preloader of related type T for the descriptor,
// selecting and mapping `columns` of T.
template <class T>
Preloader MakePreloader(RelationshipDescriptor desc, std::vector<std::string> columns,
                        const std::vector<PreloadOption>& options) {
  return Preloader(std::make_shared<detail::PreloadImpl<T>>(std::move(desc), std::move(columns), options));
}

}  // namespace models
