/*
 * Builds the join clause shared by the relationships' join makers and wraps it in a query
 * modifier.
 */
#include "database/tessel/models/joins.h"

namespace models {

template <class Q>
sql::Mod<Q> JoinOn(std::string type, const std::string& table, const std::string& alias, sql::Expr left,
                   sql::Expr right) {
  sql::JoinClause join;
  join.type = std::move(type);
  join.table = sql::Binary(sql::Quote({table}), "AS", sql::Quote({alias}));
  join.on.push_back(sql::Group({sql::Binary(std::move(left), "=", std::move(right))}));
  // The modifier owns the finished clause and copies it into each query, so it can be applied
  // repeatedly.
  return [join = std::move(join)](Q& q) { q.joins.push_back(join); };
}

// The template's body is visible only in this source file; a query kind without an instantiation
// here would not link.
template sql::Mod<sql::SelectQuery> JoinOn(std::string, const std::string&, const std::string&, sql::Expr, sql::Expr);
template sql::Mod<sql::UpdateQuery> JoinOn(std::string, const std::string&, const std::string&, sql::Expr, sql::Expr);
template sql::Mod<sql::DeleteQuery> JoinOn(std::string, const std::string&, const std::string&, sql::Expr, sql::Expr);

}  // namespace models
