#pragma once
// How a preloader works on a query: it left-joins the related table under
// an alias of its own, adds the related columns to the select list as
// "alias.column", and for every row hands the related record (or a null one
// when the join found nothing) to the owner record's Preload.
//
// Three stages, each with its own owner:
//   PreloadImpl  what the caller made: descriptor, columns, options. Never
//                changes; shared by every query it is given to.
//   Attached     what one statement got when the preloader was added to it:
//                its join alias and its nested preloaders' attachments. Never
//                changes; shared by every copy of that query.
//   Run          one run of that statement: the records it mapped for the
//                after-query loaders. Made when the run starts, dropped when
//                it ends, so nothing one run mapped reaches another.

#include <algorithm>
#include <memory>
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

  // Joins each side under the statement's next alias ("<table>_<n>", n
  // counting the preloader joins of the statement from 1), adds the related
  // columns, then attaches the nested preloaders below the last side.
  std::shared_ptr<const sql::AttachedPreload> Attach(sql::SelectQuery& q,
                                                     const std::string& parent_alias) const override {
    std::string parent = parent_alias;
    std::string alias;
    for (const auto& side : desc_.Sides) {
      alias = side.To + "_" + std::to_string(++q.preload_joins);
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
    std::vector<std::shared_ptr<const sql::AttachedPreload>> children;
    children.reserve(nested_.size());
    for (const auto& n : nested_) children.push_back(n->Attach(q, alias));
    return std::make_shared<const Attached>(this->shared_from_this(), std::move(alias), std::move(children));
  }

 private:
  class Run;

  class Attached final : public sql::AttachedPreload {
   public:
    Attached(std::shared_ptr<const PreloadImpl> preloader, std::string alias,
             std::vector<std::shared_ptr<const sql::AttachedPreload>> children)
        : preloader_(std::move(preloader)), alias_(std::move(alias)), children_(std::move(children)) {}

    std::unique_ptr<sql::PreloadRun> Start(const sql::PreloadResult& result) const override {
      return std::make_unique<Run>(*this, result);
    }

   private:
    friend class Run;
    std::shared_ptr<const PreloadImpl> preloader_;
    std::string alias_;
    std::vector<std::shared_ptr<const sql::AttachedPreload>> children_;
  };

  class Run final : public sql::PreloadRun {
   public:
    // Finds this preloader's result columns once for the whole run:
    // "alias.column" for each column of the related record, in result order.
    Run(const Attached& attached, const sql::PreloadResult& result)
        : preloader_(*attached.preloader_) {
      const std::string prefix = attached.alias_ + ".";
      for (size_t f = 0; f < T::kColumns.size(); ++f) {
        if (auto c = result.Column(prefix + std::string(T::kColumns[f].name))) fields_.push_back({*c, f});
      }
      std::sort(fields_.begin(), fields_.end(), [](const Field& a, const Field& b) { return a.column < b.column; });
      children_.reserve(attached.children_.size());
      for (const auto& child : attached.children_) children_.push_back(child->Start(result));
    }

    core::Status OnRow(const sql::Context& ctx, const sql::Rows& rows, size_t row,
                      const sql::PreloadOwner& owner) override {
      if (!owner.preload) return core::Fail("object " + std::string(owner.type_name) + " cannot pre load");
      const auto& cells = rows.rows[row];
      Record* related = nullptr;
      for (const auto& f : fields_) {
        if (f.column >= cells.size()) continue;
        if (std::holds_alternative<std::monostate>(cells[f.column])) continue;  // NULL leaves the field empty
        if (related == nullptr) related = ctx.store->template New<Record>();
        if (auto st = sql::ScanField<T>(*related, f.field, cells[f.column]); !st) {
          return core::Fail("sql: scanning column " + core::Quote(rows.columns[f.column]) + ": " +
                            st.error().message());
        }
      }
      const sql::PreloadOwner related_owner{
          T::kRefTypeName, [related](std::string_view n, const sql::Any& v) { return Preload(related, n, v); }};
      for (const auto& child : children_) {
        if (auto st = child->OnRow(ctx, rows, row, related_owner); !st) return st;
      }
      if (!preloader_.loaders_.empty()) mapped_.push_back(related);
      return owner.preload(preloader_.desc_.Name, sql::AnyOf<T>(related));
    }

    // The nested preloaders finish first, then this one's loaders run on
    // what this run mapped: the one record, or a list of all in row order.
    core::Status OnDone(const sql::Context& ctx, sql::Executor& exec) override {
      for (const auto& child : children_) {
        if (auto st = child->OnDone(ctx, exec); !st) return st;
      }
      if (preloader_.loaders_.empty() || mapped_.empty()) return {};
      sql::Any value;
      if (mapped_.size() == 1) {
        value = sql::AnyOf<T>(mapped_.front());
      } else {
        typename T::Slice list;
        list.reserve(mapped_.size());
        for (Record* r : mapped_) list.push_back(r);
        value = sql::AnyOf<T>(std::move(list));
      }
      for (const auto& l : preloader_.loaders_) {
        if (auto st = l.Run(ctx, exec, value); !st) return st;
      }
      return {};
    }

   private:
    struct Field {
      size_t column;  // in the result
      size_t field;   // in the related record
    };
    const PreloadImpl& preloader_;
    std::vector<Field> fields_;
    std::vector<std::unique_ptr<sql::PreloadRun>> children_;
    std::vector<Record*> mapped_;  // this run's related records, for the loaders
  };

  RelationshipDescriptor desc_;
  std::vector<std::string> columns_;
  std::vector<std::shared_ptr<const Preloader::Impl>> nested_;
  std::vector<Loader> loaders_;
};

}  // namespace detail

template <class T>
Preloader MakePreloader(RelationshipDescriptor desc, std::vector<std::string> columns,
                        const std::vector<PreloadOption>& options) {
  return Preloader(std::make_shared<const detail::PreloadImpl<T>>(std::move(desc), std::move(columns), options));
}

}  // namespace models
