/*
 * Builds SQL as a tree of immutable nodes and renders it by walking the tree into a Writer. The
 * free functions wrap their inputs in a node behind an Expr; writing a composite node writes its
 * children from left to right into the same Writer. That order is what keeps each "?" in step with
 * its argument, since text and arguments are appended together.
 */
#include "lib/sql/expr.h"

namespace sql {
namespace {

struct RawNode final : Expr::Node {
  std::string text;
  explicit RawNode(std::string t) : text(std::move(t)) {}
  // Adds no argument, so a "?" inside the text would take the one meant for a later mark.
  void Write(Writer& w) const override { w.Raw(text); }
};

struct ArgNode final : Expr::Node {
  values::Value value;
  explicit ArgNode(values::Value v) : value(std::move(v)) {}
  void Write(Writer& w) const override { w.Arg(value); }
};

struct QuoteNode final : Expr::Node {
  std::vector<std::string> parts;
  explicit QuoteNode(std::vector<std::string> p) : parts(std::move(p)) {}
  void Write(Writer& w) const override {
    // A flag rather than the index decides on the dot, because leading parts may be skipped: {"",
    // "a"} gives `a` without a dot.
    bool first = true;
    for (const auto& part : parts) {
      if (part.empty()) continue;
      if (!first) w.Raw(".");
      w.Ident(part);
      first = false;
    }
  }
};

// Serves both Group and Join, which differ in the strings they set. `empty` replaces the whole
// output, brackets included, when there are no items.
struct JoinNode final : Expr::Node {
  std::vector<Expr> items;
  std::string sep;
  std::string open, close, empty;
  void Write(Writer& w) const override {
    if (items.empty()) {
      w.Raw(empty);
      return;
    }
    w.Raw(open);
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) w.Raw(sep);
      items[i].Write(w);
    }
    w.Raw(close);
  }
};

struct BinaryNode final : Expr::Node {
  Expr left, right;
  std::string op;
  void Write(Writer& w) const override {
    // Left goes before right so that its arguments also come first in the Writer.
    left.Write(w);
    w.Raw(" ");
    w.Raw(op);
    w.Raw(" ");
    right.Write(w);
  }
};

struct SuffixNode final : Expr::Node {
  Expr e;
  std::string suffix;
  void Write(Writer& w) const override {
    e.Write(w);
    w.Raw(suffix);
  }
};

struct ColumnNode final : Expr::Node {
  Column column;
  explicit ColumnNode(Column c) : column(std::move(c)) {}
  void Write(Writer& w) const override { column.Write(w); }
};

struct ColumnListNode final : Expr::Node {
  ColumnList list;
  explicit ColumnListNode(ColumnList l) : list(std::move(l)) {}
  void Write(Writer& w) const override { list.Write(w); }
};

}  // namespace

void Writer::Ident(std::string_view ident) {
  sql += '`';
  for (char c : ident) {
    // Doubling keeps a backquote from ending the identifier early: a`b is written `a``b`.
    if (c == '`') sql += '`';
    sql += c;
  }
  sql += '`';
}

Expr Raw(std::string text) { return Expr(std::make_shared<const RawNode>(std::move(text))); }
Expr Arg(values::Value v) { return Expr(std::make_shared<const ArgNode>(std::move(v))); }
Expr Quote(std::vector<std::string> parts) { return Expr(std::make_shared<const QuoteNode>(std::move(parts))); }

Expr Group(std::vector<Expr> items) {
  // Filled in while still mutable; once handed to Expr it is reachable only as const, which is
  // what lets copies share it.
  auto n = std::make_shared<JoinNode>();
  n->items = std::move(items);
  n->sep = ", ";
  n->open = "(";
  n->close = ")";
  // MySQL rejects an empty IN list, whereas "x IN (NULL)" is valid and matches no row.
  n->empty = "(NULL)";
  return Expr(std::move(n));
}

// The brackets and the empty text stay unset, so no items write nothing, and a caller who needs
// parentheses must add them.
Expr Join(std::vector<Expr> items, std::string sep) {
  auto n = std::make_shared<JoinNode>();
  n->items = std::move(items);
  n->sep = std::move(sep);
  return Expr(std::move(n));
}

Expr Binary(Expr left, std::string op, Expr right) {
  auto n = std::make_shared<BinaryNode>();
  n->left = std::move(left);
  n->right = std::move(right);
  n->op = std::move(op);
  return Expr(std::move(n));
}

Expr Suffix(Expr e, std::string suffix) {
  auto n = std::make_shared<SuffixNode>();
  n->e = std::move(e);
  n->suffix = std::move(suffix);
  return Expr(std::move(n));
}

// The node holds a copy, so the expression may outlive this column.
Expr Column::ToExpr() const { return Expr(std::make_shared<const ColumnNode>(*this)); }

void Column::Write(Writer& w) const {
  if (!alias.empty()) {
    w.Ident(alias);
    w.Raw(".");
  }
  w.Ident(name);
}

Expr ColumnList::ToExpr() const { return Expr(std::make_shared<const ColumnListNode>(*this)); }

void ColumnList::Write(Writer& w) const {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) w.Raw(", ");
    // Each parent part brings its own trailing dot, so no parent means no dot. Parent {"db", "t"}
    // with name "id" gives `db`.`t`.`id` AS `id`.
    for (const auto& p : parent) {
      if (p.empty()) continue;
      w.Ident(p);
      w.Raw(".");
    }
    w.Ident(names[i]);
    w.Raw(" AS ");
    w.Ident(names[i]);
  }
}

}  // namespace sql
