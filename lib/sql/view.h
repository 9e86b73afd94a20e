#pragma once
// View<D>: the typed table object that queries start from. D describes one
// table (see table.h); View<D> holds its name, registered columns view,
// unique keys and hook lists, and makes select and insert queries whose
// runners scan rows into new records of D's record type.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/core/text.h"
#include "lib/sql/any.h"
#include "lib/sql/executor.h"
#include "lib/sql/hooks.h"
#include "lib/sql/query.h"
#include "lib/sql/table.h"

namespace sql {

template <class D>
class ViewQuery;
template <class D>
class ViewInsert;
template <class D>
class ViewDelete;

template <class D>
class View {
 public:
  using Record = typename D::Record;
  using Slice = typename D::Slice;
  using Setter = typename D::Setter;
  using ColumnsView = typename D::Columns;

  View(std::string name, const std::vector<std::vector<std::string>>& unique_keys, ColumnsView columns)
      : Name(std::move(name)), Columns(std::move(columns)) {
    for (size_t i = 0; i < D::kColumns.size(); ++i) {
      if (D::kColumns[i].flags & kPrimaryKey) PrimaryKey.push_back(i);
      InsertColumns.emplace_back(D::kColumns[i].name);
    }
    size_t autos = 0;
    for (size_t i = 0; i < D::kColumns.size(); ++i) {
      if (D::kColumns[i].flags & kAutoIncrement) {
        AutoIncrement = i;
        ++autos;
      }
    }
    if (autos != 1) AutoIncrement.reset();
    for (const auto& key : unique_keys) {
      std::vector<size_t> positions;
      for (const auto& col : key) {
        if (auto p = ColumnIndex<D>(col)) positions.push_back(*p);
      }
      // A key naming a column the record lacks is dropped.
      if (positions.size() == key.size()) UniqueKeys.push_back(std::move(positions));
    }
  }

  std::string Name;           // the table name, unqualified
  ColumnsView Columns;        // the registered columns view (alias = Name)
  std::vector<std::vector<size_t>> UniqueKeys;  // column positions, primary key first
  std::vector<size_t> PrimaryKey;
  std::optional<size_t> AutoIncrement;
  std::vector<std::string> InsertColumns;

  Hooks<Slice&> AfterSelectHooks;
  Hooks<SelectQuery&, HookKind::kQuery> SelectQueryHooks;
  Hooks<const Setter&> BeforeInsertHooks;
  Hooks<Slice&> AfterInsertHooks;
  Hooks<Slice&> BeforeUpdateHooks;
  Hooks<Slice&> AfterUpdateHooks;
  Hooks<Slice&> BeforeDeleteHooks;
  Hooks<Slice&> AfterDeleteHooks;
  Hooks<InsertQuery&, HookKind::kQuery> InsertQueryHooks;
  Hooks<UpdateQuery&, HookKind::kQuery> UpdateQueryHooks;
  Hooks<DeleteQuery&, HookKind::kQuery> DeleteQueryHooks;

  // A select of every column, from the table under its own name, with the
  // modifiers applied in order. Nothing runs until One() or All().
  ViewQuery<D> Query(const Mods<SelectQuery>& mods = {}) const {
    SelectQuery q;
    q.columns.push_back(Columns.ColumnList.ToExpr());
    q.from = Binary(Quote({Name}), "AS", Quote({Name}));
    for (const auto& m : mods) m(q);
    return ViewQuery<D>(this, std::move(q));
  }

  // An insert into the table; setters given as modifiers add its rows.
  ViewInsert<D> Insert(const Mods<InsertQuery>& mods = {}) const {
    InsertQuery q;
    q.table = Quote({Name});
    q.columns = InsertColumns;
    for (const auto& m : mods) m(q);
    return ViewInsert<D>(this, std::move(q));
  }

  // A delete from the table; filters, a USING table (sql::Using) and joins
  // to it are given as modifiers. A delete with joins but no USING table is
  // refused when it is built or run.
  ViewDelete<D> Delete(const Mods<DeleteQuery>& mods = {}) const {
    DeleteQuery q;
    q.table = Quote({Name});
    for (const auto& m : mods) m(q);
    return ViewDelete<D>(this, std::move(q));
  }

  // Runs the hook list that belongs to `kind` (1 select, 2 insert, 3 update,
  // 4 delete) over `list`; any other kind runs nothing.
  core::Status RunAfterQueryHooks(const Context& ctx, Executor& exec, Slice& list, int kind) const {
    const Hooks<Slice&>* hooks = nullptr;
    switch (kind) {
      case 1: hooks = &AfterSelectHooks; break;
      case 2: hooks = &AfterInsertHooks; break;
      case 3: hooks = &AfterUpdateHooks; break;
      case 4: hooks = &AfterDeleteHooks; break;
      default: return {};
    }
    if (auto r = hooks->Run(ctx, exec, list); !r) return core::Fail(r.error());
    return {};
  }
};

// Related data under the type names messages show: "*models.X" for a
// reference to a record, "models.XSlice" for a record list.
template <class D>
Any AnyOf(typename D::Record* record) {
  return Any(record, D::kRefTypeName);
}
template <class D>
Any AnyOf(typename D::Slice list) {
  return Any(std::move(list), D::kSliceTypeName);
}

// A select on a view, typed to yield records of the view's table.
template <class D>
class ViewQuery {
 public:
  using Record = typename D::Record;
  using Slice = typename D::Slice;

  ViewQuery(const View<D>* view, SelectQuery q) : view_(view), q_(std::move(q)) {}

  SelectQuery& Expression() { return q_; }
  const SelectQuery& Expression() const { return q_; }
  ViewQuery& Apply(const Mod<SelectQuery>& m) {
    m(q_);
    return *this;
  }

  // The statement text and its arguments, as they would be sent.
  Writer Build() const { return Build(q_); }

  // The first row as a new record, or ErrNoRows() when there is none.
  core::Result<Record*> One(const Context& ctx, Executor& exec) const {
    SelectQuery q = q_;
    q.limit = 1;
    auto rows = Run(ctx, exec, q);
    if (!rows) return core::Fail(rows.error());
    if (rows->empty()) return core::Fail(ErrNoRows());
    Record* rec = (*rows)[0];
    for (const auto& loader : q.loaders) {
      if (auto st = loader(ctx, exec, AnyOf<D>(rec)); !st) return core::Fail(st.error());
    }
    if (auto st = rec->AfterQueryHook(ctx, exec, static_cast<int>(QueryKind::kSelect)); !st) {
      return core::Fail(st.error());
    }
    return rec;
  }

  // Every row, each a new record, in the order the server returned them.
  core::Result<Slice> All(const Context& ctx, Executor& exec) const {
    auto rows = Run(ctx, exec, q_);
    if (!rows) return rows;
    for (const auto& loader : q_.loaders) {
      if (auto st = loader(ctx, exec, AnyOf<D>(*rows)); !st) return core::Fail(st.error());
    }
    if (auto st = rows->AfterQueryHook(ctx, exec, static_cast<int>(QueryKind::kSelect)); !st) {
      return core::Fail(st.error());
    }
    return rows;
  }

 private:
  static Writer Build(const SelectQuery& q) {
    Writer w;
    q.Write(w);
    return w;
  }

  // How a preload hook reaches the new record's Preload, if its type has one.
  static PreloadOwner OwnerOf(Record* rec) {
    PreloadOwner owner{D::kRefTypeName, nullptr};
    if constexpr (requires(std::string_view n, const Any& v) { rec->Preload(n, v); }) {
      owner.preload = [rec](std::string_view name, const Any& value) { return rec->Preload(name, value); };
    }
    return owner;
  }

  // Runs the hooks and the statement and scans every row into a new record.
  core::Result<Slice> Run(const Context& ctx0, Executor& exec, SelectQuery q) const {
    auto ctx = view_->SelectQueryHooks.Run(ctx0, exec, q);
    if (!ctx) return core::Fail(ctx.error());
    ctx = RunQueryHooks(q.hooks, *ctx, exec);
    if (!ctx) return core::Fail(ctx.error());

    const Writer w = Build(q);
    auto rows = exec.Query(*ctx, w.sql, w.args);
    if (!rows) return core::Fail(rows.error());

    // Result columns map to record fields by name, once per result.
    std::vector<std::optional<size_t>> field(rows->columns.size());
    for (size_t c = 0; c < rows->columns.size(); ++c) field[c] = ColumnIndex<D>(rows->columns[c]);

    Slice out;
    out.reserve(rows->rows.size());
    for (size_t r = 0; r < rows->rows.size(); ++r) {
      Record* rec = ctx->store->template New<Record>();
      const auto& cells = rows->rows[r];
      for (size_t c = 0; c < cells.size() && c < field.size(); ++c) {
        if (!field[c]) continue;
        if (auto st = ScanField<D>(*rec, *field[c], cells[c]); !st) {
          return core::Fail("sql: scanning column " + core::Quote(rows->columns[c]) + ": " + st.error().message());
        }
      }
      if (!q.preloaders.empty()) {
        const PreloadOwner owner = OwnerOf(rec);
        for (const auto& p : q.preloaders) {
          if (!p.on_row) continue;
          if (auto st = p.on_row(*ctx, *rows, r, owner); !st) return core::Fail(st.error());
        }
      }
      out.push_back(rec);
    }
    for (const auto& p : q.preloaders) {
      if (!p.on_done) continue;
      if (auto st = p.on_done(*ctx, exec); !st) return core::Fail(st.error());
    }
    return out;
  }

  const View<D>* view_;
  SelectQuery q_;
};

// An insert on a view.
template <class D>
class ViewInsert {
 public:
  ViewInsert(const View<D>* view, InsertQuery q) : view_(view), q_(std::move(q)) {}

  InsertQuery& Expression() { return q_; }
  Writer Build() const {
    Writer w;
    q_.Write(w);
    return w;
  }

  // Runs the query's hooks (the setters' before-insert steps among them), the
  // view's insert-query hooks, then the statement.
  core::Result<ExecResult> Exec(const Context& ctx0, Executor& exec) const {
    InsertQuery q = q_;
    auto ctx = RunQueryHooks(q.hooks, ctx0, exec);
    if (!ctx) return core::Fail(ctx.error());
    ctx = view_->InsertQueryHooks.Run(*ctx, exec, q);
    if (!ctx) return core::Fail(ctx.error());
    Writer w;
    q.Write(w);
    return exec.Exec(*ctx, w.sql, w.args);
  }

 private:
  const View<D>* view_;
  InsertQuery q_;
};

// A delete on a view. A plain value: the view (which lives as long as the
// process) must outlive it; Exec copies the query, so it may run any number
// of times and from several threads at once, each with its own executor.
template <class D>
class ViewDelete {
 public:
  ViewDelete(const View<D>* view, DeleteQuery q) : view_(view), q_(std::move(q)) {}

  DeleteQuery& Expression() { return q_; }
  // The statement text and its arguments, or the error that refuses it.
  core::Result<Writer> Build() const {
    Writer w;
    if (auto st = q_.Write(w); !st) return core::Fail(st.error());
    return w;
  }

  // Runs the query's hooks, the view's delete-query hooks, then the
  // statement. A statement that cannot be written (joins without a USING
  // table) returns its error and nothing is sent.
  core::Result<ExecResult> Exec(const Context& ctx0, Executor& exec) const {
    DeleteQuery q = q_;
    auto ctx = RunQueryHooks(q.hooks, ctx0, exec);
    if (!ctx) return core::Fail(ctx.error());
    ctx = view_->DeleteQueryHooks.Run(*ctx, exec, q);
    if (!ctx) return core::Fail(ctx.error());
    Writer w;
    if (auto st = q.Write(w); !st) return core::Fail(st.error());
    return exec.Exec(*ctx, w.sql, w.args);
  }

 private:
  const View<D>* view_;
  DeleteQuery q_;
};

}  // namespace sql
