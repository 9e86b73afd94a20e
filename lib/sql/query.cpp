/*
 * Turns the query structs into MySQL text by appending clause after clause to one Writer.
 * Expressions write themselves into that same Writer, so bound arguments collect in the order of
 * their placeholders; clauses must therefore be written in statement order. The modifier factories
 * at the end return closures that edit a query before it is written, and RunQueryHooks threads a
 * context through a hook list.
 */
#include "lib/sql/query.h"

#include <string>

namespace sql {
namespace {

void WriteList(Writer& w, const std::vector<Expr>& items, std::string_view sep) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) w.Raw(sep);
    items[i].Write(w);
  }
}

// Adds no parentheses around the conditions, so one that contains OR must bring its own or AND
// will bind tighter.
void WriteWhere(Writer& w, const std::vector<Expr>& where) {
  if (where.empty()) return;
  w.Raw("\nWHERE ");
  WriteList(w, where, " AND ");
}

void WriteJoins(Writer& w, const std::vector<JoinClause>& joins) {
  for (const auto& j : joins) {
    w.Raw("\n");
    j.Write(w);
  }
}

}  // namespace

void JoinClause::Write(Writer& w) const {
  w.Raw(type);
  w.Raw(" ");
  table.Write(w);
  if (!on.empty()) {
    w.Raw(" ON ");
    WriteList(w, on, " AND ");
  }
}

void SelectQuery::Write(Writer& w) const {
  w.Raw("SELECT \n");
  if (columns.empty()) {
    w.Raw("*");
  } else {
    WriteList(w, columns, ", ");
  }
  if (!from.empty()) {
    w.Raw("\nFROM ");
    from.Write(w);
    WriteJoins(w, joins);
  }
  WriteWhere(w, where);
  if (!group_by.empty()) {
    w.Raw("\nGROUP BY ");
    WriteList(w, group_by, ", ");
  }
  if (!having.empty()) {
    w.Raw("\nHAVING ");
    WriteList(w, having, " AND ");
  }
  if (!order_by.empty()) {
    w.Raw("\nORDER BY ");
    WriteList(w, order_by, ", ");
  }
  // Tests whether a limit is set, not its value: a limit of 0 is written as LIMIT 0.
  if (limit) {
    w.Raw("\nLIMIT ");
    w.Raw(values::ToText(*limit));
  }
  if (offset) {
    w.Raw("\nOFFSET ");
    w.Raw(values::ToText(*offset));
  }
  w.Raw("\n");
}

void InsertQuery::Write(Writer& w) const {
  w.Raw("INSERT INTO ");
  table.Write(w);
  if (!columns.empty()) {
    w.Raw(" (");
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) w.Raw(", ");
      w.Ident(columns[i]);
    }
    w.Raw(")");
  }
  w.Raw("\nVALUES ");
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) w.Raw(", ");
    w.Raw("(");
    WriteList(w, rows[r], ", ");
    w.Raw(")");
  }
  w.Raw("\n");
}

void UpdateQuery::Write(Writer& w) const {
  w.Raw("UPDATE ");
  table.Write(w);
  WriteJoins(w, joins);
  w.Raw(" SET\n");
  WriteList(w, set, ", ");
  WriteWhere(w, where);
  w.Raw("\n");
}

core::Status DeleteQuery::Write(Writer& w) const {
  // Checked before anything is written, so a refused delete leaves `w` untouched; the table name
  // for the message goes to a Writer of its own.
  if (using_table.empty() && !joins.empty()) {
    Writer name;
    table.Write(name);
    return core::Fail("sql: delete from " + name.sql +
                      " has joins but no USING table to join them to; refused: without it the joins would be "
                      "dropped and the delete would not be restricted by them");
  }
  w.Raw("DELETE FROM ");
  table.Write(w);
  if (!using_table.empty()) {
    w.Raw("\nUSING ");
    using_table.Write(w);
    WriteJoins(w, joins);
  }
  WriteWhere(w, where);
  w.Raw("\n");
  return {};
}

Mod<SelectQuery> Limit(int64_t n) {
  return [n](SelectQuery& q) { q.limit = n; };
}

Mod<SelectQuery> Offset(int64_t n) {
  return [n](SelectQuery& q) { q.offset = n; };
}

Mod<SelectQuery> OrderBy(Expr e) {
  // Pushes a copy and keeps the captured expression, so the modifier can be applied again.
  // Repeated calls add sort keys, whereas a second Limit or Columns replaces the first.
  return [e = std::move(e)](SelectQuery& q) { q.order_by.push_back(e); };
}

Mod<SelectQuery> Columns(std::vector<Expr> columns) {
  return [c = std::move(columns)](SelectQuery& q) { q.columns = c; };
}

Mod<DeleteQuery> Using(Expr table) {
  return [t = std::move(table)](DeleteQuery& q) { q.using_table = t; };
}

core::Result<Context> RunQueryHooks(const std::vector<QueryHook>& hooks, Context ctx, Executor& exec) {
  // Read once, before the loop: a hook that sets this flag does not stop the later hooks of this
  // list.
  if (ctx.skip_query_hooks) return ctx;
  for (const auto& h : hooks) {
    auto next = h(ctx, exec);
    if (!next) return next;
    ctx = *next;
  }
  return ctx;
}

}  // namespace sql
