#pragma once
// Join entries: for every relationship, query kind and join type, a ready
// query modifier that joins the related table into a query on the
// relationship's two key columns.

#include <functional>
#include <string>
#include <utility>

#include "lib/sql/query.h"

namespace models {

// A join entry: the related table's columns view and the join maker of one
// relationship. Applying it calls the maker with a copy of the view and
// applies the join that comes back; nothing is cached between applications,
// so an entry may be applied to any number of queries, from any number of
// threads at once. The package's entries live as long as the process.
template <class Q, class C>
struct modAs {
  C c;
  std::function<sql::Mod<Q>(C)> f;

  void Apply(Q& q) const {
    const modAs self = *this;
    self.f(self.c)(q);
  }
  // A join entry is a modifier of its own query kind.
  operator sql::Mod<Q>() const {  // NOLINT: entries are given to queries like any modifier
    return [self = *this](Q& q) { self.Apply(q); };
  }
};

// The modifier that joins `table` under `alias` with join type `type`, on
// "(left = right)". Written once, in joins.cpp, for the query kinds that take
// joins (select, update, delete); every relationship's join maker calls it.
template <class Q>
sql::Mod<Q> JoinOn(std::string type, const std::string& table, const std::string& alias, sql::Expr left,
                   sql::Expr right);

// The three join types of one table's join record.
template <class J>
struct joinSet {
  J InnerJoin;
  J LeftJoin;
  J RightJoin;
};

// f(c, "INNER JOIN"), f(c, "LEFT JOIN"), f(c, "RIGHT JOIN"), in that order,
// each with its own copy of c. The set is built in place: a braced list runs
// its items in order, and nothing is moved.
template <class J, class C, class F>
joinSet<J> buildJoinSet(const C& c, F f) {
  return {f(c, "INNER JOIN"), f(c, "LEFT JOIN"), f(c, "RIGHT JOIN")};
}

}  // namespace models
