#pragma once
// View<D>: the typed table object that queries start from. D describes one
// table (see table.h); View<D> holds its name, registered columns view,
// unique keys and hook lists, and makes select and insert queries whose
// runners scan rows into new records of D's record type.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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

  // Runs the hook list that belongs to `kind`, a QueryKind by its number,
  // over `list`; any other number runs nothing.
  core::Status RunAfterQueryHooks(const Context& ctx, Executor& exec, Slice& list, int kind) const {
    const Hooks<Slice&>* hooks = nullptr;
    switch (static_cast<QueryKind>(kind)) {
      case QueryKind::kSelect: hooks = &AfterSelectHooks; break;
      case QueryKind::kInsert: hooks = &AfterInsertHooks; break;
      case QueryKind::kUpdate: hooks = &AfterUpdateHooks; break;
      case QueryKind::kDelete: hooks = &AfterDeleteHooks; break;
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
//
// A query may run any number of times: every run starts from the query as
// built and keeps nothing of earlier runs (its preloaders included). One()
// and All() change nothing in the query, so several threads may run one
// query at once, each with its own executor and store; Apply() and
// Expression() change it and need the caller's exclusive use. The view it
// came from must outlive it (the package's views live as long as the
// process); the records of a run live in that run's store.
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

  // The first row as a new record, or ErrNoRows() when there is none. When a
  // loader (the query's, or one given to a preloader) fails, the error is
  // that loader's and carries the record read: error.Value<Record*>().
  core::Result<Record*> One(const Context& ctx, Executor& exec) const {
    SelectQuery q = q_;
    q.limit = 1;
    auto read = Run(ctx, exec, std::move(q));
    if (!read) return core::Fail(read.error());
    if (read->records.empty()) return core::Fail(ErrNoRows());
    Record* rec = read->records[0];
    if (!read->loaded) return core::Fail(read->loaded.error().WithValue(rec));
    for (const auto& loader : q_.loaders) {
      if (auto st = loader(ctx, exec, AnyOf<D>(rec)); !st) return core::Fail(st.error().WithValue(rec));
    }
    if (auto st = rec->AfterQueryHook(ctx, exec, static_cast<int>(QueryKind::kSelect)); !st) {
      return core::Fail(st.error());
    }
    return rec;
  }

  // Every row, each a new record, in the order the server returned them.
  // When a loader fails, the error is that loader's and carries the records
  // read: error.Value<Slice>().
  core::Result<Slice> All(const Context& ctx, Executor& exec) const {
    auto read = Run(ctx, exec, q_);
    if (!read) return core::Fail(read.error());
    return Finish(ctx, exec, std::move(*read));
  }

  // Decides whether a row that statement `part` returned is taken.
  using KeepFn = std::function<bool(size_t part, const Record& row)>;

  // All() split over several statements, for a load too big for one: the
  // query run as one run of several statements, statement j being the
  // query with parts[j] added as its last WHERE condition. The query hooks
  // run once before the first statement; the rows of every statement come
  // back in statement order (those `keep` refuses left out before they are
  // preloaded); the preloaders finish, the loaders run and the after-query
  // hook runs once, over all of them, as if one statement had returned them.
  // The first failing statement ends the run with its error; a failing
  // loader's error carries the records read, as in All(). No parts run the
  // query as All() does. Like All(), it leaves the query as it was and may
  // run any number of times; `keep` is called on this thread only.
  core::Result<Slice> AllSplitOver(const Context& ctx, Executor& exec, std::span<const Expr> parts,
                                   const KeepFn& keep = nullptr) const {
    auto read = Run(ctx, exec, q_, parts, keep);
    if (!read) return core::Fail(read.error());
    return Finish(ctx, exec, std::move(*read));
  }

 private:
  // What a run read: every record, and how the preloaders' loaders ended.
  struct Read {
    Slice records;
    core::Status loaded;
  };

  // The loaders in the order they were added, then the after-query hook.
  core::Result<Slice> Finish(const Context& ctx, Executor& exec, Read read) const {
    Slice& rows = read.records;
    if (!read.loaded) return core::Fail(read.loaded.error().WithValue(rows));
    for (const auto& loader : q_.loaders) {
      if (auto st = loader(ctx, exec, AnyOf<D>(rows)); !st) return core::Fail(st.error().WithValue(rows));
    }
    if (auto st = rows.AfterQueryHook(ctx, exec, static_cast<int>(QueryKind::kSelect)); !st) {
      return core::Fail(st.error());
    }
    return std::move(rows);
  }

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

  // Runs the hooks and the statement (one a part, each part added to the
  // WHERE conditions, when there are parts), scans every row into a new
  // record and preloads its related records; then the preloaders' loaders
  // run once over what every statement read. An error of a statement, the
  // scanning or a Preload fails the whole read; an error of a preloader's
  // loader comes with the records read.
  core::Result<Read> Run(const Context& ctx0, Executor& exec, SelectQuery q, std::span<const Expr> parts = {},
                         const KeepFn& keep = nullptr) const {
    auto ctx = view_->SelectQueryHooks.Run(ctx0, exec, q);
    if (!ctx) return core::Fail(ctx.error());
    ctx = RunQueryHooks(q.hooks, *ctx, exec);
    if (!ctx) return core::Fail(ctx.error());

    // Every preloader starts a run of its own, which spans the statements.
    std::vector<std::unique_ptr<PreloadRun>> preloads;
    Read read;
    if (parts.empty()) {
      if (auto st = RunStatement(*ctx, exec, q, 0, nullptr, preloads, read.records); !st) {
        return core::Fail(st.error());
      }
    } else {
      for (size_t j = 0; j < parts.size(); ++j) {
        q.where.push_back(parts[j]);
        auto st = RunStatement(*ctx, exec, q, j, keep, preloads, read.records);
        q.where.pop_back();
        if (!st) return core::Fail(st.error());
      }
    }
    for (const auto& p : preloads) {
      read.loaded = p->OnDone(*ctx, exec);
      if (!read.loaded) break;
    }
    return read;
  }

  // Sends one statement and appends a new record a row to `out`. The
  // preloaders' runs start on the first statement's result; every statement
  // of a run has the same select list, so the columns they found there hold
  // for the later ones.
  core::Status RunStatement(const Context& ctx, Executor& exec, const SelectQuery& q, size_t part,
                            const KeepFn& keep, std::vector<std::unique_ptr<PreloadRun>>& preloads,
                            Slice& out) const {
    const Writer w = Build(q);
    auto rows = exec.Query(ctx, w.sql, w.args);
    if (!rows) return core::Fail(rows.error());

    // Result columns map to record fields by name, once per result.
    std::vector<std::optional<size_t>> field(rows->columns.size());
    for (size_t c = 0; c < rows->columns.size(); ++c) field[c] = ColumnIndex<D>(rows->columns[c]);

    if (!q.preloaders.empty() && preloads.empty()) {
      const PreloadResult result(*rows);
      preloads.reserve(q.preloaders.size());
      for (const auto& p : q.preloaders) preloads.push_back(p->Start(result));
    }

    out.reserve(out.size() + rows->rows.size());
    for (size_t r = 0; r < rows->rows.size(); ++r) {
      Record* rec = ctx.store->template New<Record>();
      const auto& cells = rows->rows[r];
      for (size_t c = 0; c < cells.size() && c < field.size(); ++c) {
        if (!field[c]) continue;
        if (auto st = ScanField<D>(*rec, *field[c], cells[c]); !st) {
          return core::Fail("sql: scanning column " + core::Quote(rows->columns[c]) + ": " + st.error().message());
        }
      }
      if (keep && !keep(part, *rec)) continue;
      if (!preloads.empty()) {
        const PreloadOwner owner = OwnerOf(rec);
        for (const auto& p : preloads) {
          if (auto st = p->OnRow(ctx, *rows, r, owner); !st) return core::Fail(st.error());
        }
      }
      out.push_back(rec);
    }
    return {};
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
