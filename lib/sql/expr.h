#pragma once
// SQL expressions for the MySQL dialect: identifiers in backquotes (a
// backquote inside one doubled), every value bound as "?" and never spliced
// into the text.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/values/values.h"

namespace sql {

// Accumulates statement text and the arguments its "?" marks stand for. A
// plain value for one thread; what it holds is its own.
struct Writer {
  std::string sql;
  std::vector<values::Value> args;

  void Raw(std::string_view text) { sql += text; }
  // `ident`, with any backquote in it doubled.
  void Ident(std::string_view ident);
  void Arg(values::Value v) {
    sql += '?';
    args.push_back(std::move(v));
  }
};

// One piece of SQL. Cheap to copy: nodes are immutable and shared, so copies
// may be written from any number of threads at once and an expression may
// go into any number of queries. It holds its own values; nothing it was made
// from need outlive it.
class Expr {
 public:
  struct Node {
    virtual ~Node() = default;
    virtual void Write(Writer& w) const = 0;
  };

  Expr() = default;
  explicit Expr(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  bool empty() const { return node_ == nullptr; }
  void Write(Writer& w) const {
    if (node_) node_->Write(w);
  }
  // The expression's text and arguments on their own.
  Writer Build() const {
    Writer w;
    Write(w);
    return w;
  }

 private:
  std::shared_ptr<const Node> node_;
};

// A raw word or text, written as it stands ("DEFAULT").
Expr Raw(std::string text);
// One bound argument, written "?".
Expr Arg(values::Value v);
// Identifier parts joined by "." (`a`.`b`); empty parts are left out.
Expr Quote(std::vector<std::string> parts);
// "(" items joined by ", " ")"; an empty group is "(NULL)".
Expr Group(std::vector<Expr> items);
// left, " ", op, " ", right ("a = ?", "(a) IN ((?), (?))").
Expr Binary(Expr left, std::string op, Expr right);
// The items joined by `sep`, written as they stand.
Expr Join(std::vector<Expr> items, std::string sep);
// The expression followed by a raw suffix ("a IS NULL").
Expr Suffix(Expr e, std::string suffix);

// A column qualified by an alias: `alias`.`name`, or `name` when the alias is
// empty. Plain data, so two columns compare equal field for field.
struct Column {
  std::string alias;
  std::string name;

  Expr ToExpr() const;
  void Write(Writer& w) const;
  friend bool operator==(const Column&, const Column&) = default;
};

// A table's select list: for each name "`parent`.`name` AS `name`", joined by
// ", ". The parent is the table name even when the columns are taken under
// another alias.
struct ColumnList {
  std::vector<std::string> parent;
  std::vector<std::string> names;

  Expr ToExpr() const;
  void Write(Writer& w) const;
  friend bool operator==(const ColumnList&, const ColumnList&) = default;
};

}  // namespace sql
