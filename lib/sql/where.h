#pragma once
// Comparison builders: one column's ready-made WHERE conditions for one kind
// of query. Each comparison binds its values as arguments and returns a
// modifier that adds the condition to a query's WHERE clause.

#include <string>
#include <utility>
#include <vector>

#include "lib/sql/expr.h"
#include "lib/sql/query.h"

namespace sql {

// For a column that may not be NULL. V is the column's value type.
template <class Q, class V>
class WhereCol {
 public:
  WhereCol() = default;
  WhereCol(Column column) : column_(std::move(column)) {}  // NOLINT: built from a column view's field

  const Column& column() const { return column_; }

  Mod<Q> EQ(V v) const { return Compare("=", std::move(v)); }
  Mod<Q> NE(V v) const { return Compare("<>", std::move(v)); }
  Mod<Q> LT(V v) const { return Compare("<", std::move(v)); }
  Mod<Q> LTE(V v) const { return Compare("<=", std::move(v)); }
  Mod<Q> GT(V v) const { return Compare(">", std::move(v)); }
  Mod<Q> GTE(V v) const { return Compare(">=", std::move(v)); }
  // The pattern is bound unchanged: "%" and "_" in it are LIKE's wildcards.
  Mod<Q> Like(V pattern) const { return Compare("LIKE", std::move(pattern)); }
  Mod<Q> In(std::vector<V> vs) const { return Member("IN", std::move(vs)); }
  Mod<Q> NotIn(std::vector<V> vs) const { return Member("NOT IN", std::move(vs)); }

  friend bool operator==(const WhereCol&, const WhereCol&) = default;

 protected:
  Mod<Q> Compare(std::string op, V v) const {
    return WhereMod<Q>(Binary(column_.ToExpr(), std::move(op), Arg(values::ToValue(v))));
  }
  Mod<Q> Member(std::string op, std::vector<V> vs) const {
    std::vector<Expr> args;
    args.reserve(vs.size());
    for (auto& v : vs) args.push_back(Arg(values::ToValue(v)));
    return WhereMod<Q>(Binary(column_.ToExpr(), std::move(op), Group(std::move(args))));
  }

  Column column_;
};

// For a nullable column: everything WhereCol offers plus the null tests.
template <class Q, class V>
class WhereNullCol : public WhereCol<Q, V> {
 public:
  using WhereCol<Q, V>::WhereCol;

  Mod<Q> IsNull() const { return WhereMod<Q>(Suffix(this->column_.ToExpr(), " IS NULL")); }
  Mod<Q> IsNotNull() const { return WhereMod<Q>(Suffix(this->column_.ToExpr(), " IS NOT NULL")); }
};

}  // namespace sql
