/*
 * Pins the exact SQL text and argument counts that expressions and the four query kinds write,
 * then checks Any's type matching and the hook list under concurrent use. The layout tests build
 * queries by hand and compare whole strings, so a changed space or newline fails them. The last
 * test runs real threads and judges each run by a shared phase counter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/sql/any.h"
#include "lib/sql/hooks.h"
#include "lib/sql/expr.h"
#include "lib/sql/query.h"
#include "lib/sql/where.h"
#include "tests/support/fake_executor.h"

namespace sql {
namespace {


// The cases cover the edges: an empty name part is left out with its dot, a backtick inside a name
// is doubled, and an empty group becomes (NULL), because MySQL does not accept an empty IN list.
TEST(Expr, WritesTheDialect) {
  struct Case {
    Expr expr;
    std::string sql;
    size_t args;
  } cases[] = {
      {Quote({"locations_package", "current_path"}), "`locations_package`.`current_path`", 0},
      {Quote({"", "id"}), "`id`", 0},
      {Quote({"we`ird"}), "`we``ird`", 0},
      {Group({}), "(NULL)", 0},
      {Group({Arg(1), Arg(2)}), "(?, ?)", 2},
      {Binary(Group({Quote({"t", "b"})}), "IN", Group({Group({Arg("x")}), Group({Arg("y")})})),
       "(`t`.`b`) IN ((?), (?))", 2},
      {Raw("DEFAULT"), "DEFAULT", 0},
      {Column{"", "id"}.ToExpr(), "`id`", 0},
      {Column{"x", "current_path"}.ToExpr(), "`x`.`current_path`", 0},
      {ColumnList{{"t"}, {"a", "b"}}.ToExpr(), "`t`.`a` AS `a`, `t`.`b` AS `b`", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const Writer w = c.expr.Build();
    EXPECT_EQ(w.sql, c.sql);
    EXPECT_EQ(w.args.size(), c.args) << c.sql;
  }
}

TEST(Query, SelectLayout) {
  SelectQuery q;
  q.columns.push_back(ColumnList{{"t"}, {"id"}}.ToExpr());
  q.from = Binary(Quote({"t"}), "AS", Quote({"t"}));
  Writer w;
  q.Write(w);
  EXPECT_EQ(w.sql, "SELECT \n`t`.`id` AS `id`\nFROM `t` AS `t`\n");

  const WhereCol<SelectQuery, std::string> path(Column{"t", "path"});
  const WhereNullCol<SelectQuery, int32_t> n(Column{"t", "n"});
  // Each modifier appends to the same query, so the conditions must come out in call order when it
  // is written a second time.
  path.Like("%a%")(q);
  n.IsNull()(q);
  n.In({1, 2})(q);
  Limit(3)(q);
  Writer w2;
  q.Write(w2);
  EXPECT_EQ(w2.sql,
            "SELECT \n`t`.`id` AS `id`\nFROM `t` AS `t`\n"
            "WHERE `t`.`path` LIKE ? AND `t`.`n` IS NULL AND `t`.`n` IN (?, ?)\nLIMIT 3\n");
  // One argument comes from LIKE and two from IN; IS NULL binds nothing and the limit is written
  // as digits.
  ASSERT_EQ(w2.args.size(), 3u);
  EXPECT_EQ(std::get<std::string>(w2.args[0]), "%a%");
  EXPECT_EQ(std::get<int32_t>(w2.args[1]), 1);
}

TEST(Query, InsertUpdateDeleteLayout) {
  InsertQuery ins;
  ins.table = Quote({"t"});
  ins.columns = {"a", "b"};
  ins.rows = {{Raw("DEFAULT"), Arg(1)}, {Arg(2), Arg(3)}};
  Writer w;
  ins.Write(w);
  EXPECT_EQ(w.sql, "INSERT INTO `t` (`a`, `b`)\nVALUES (DEFAULT, ?), (?, ?)\n");

  UpdateQuery up;
  up.table = Binary(Quote({"t"}), "AS", Quote({"t"}));
  up.set = {Binary(Quote({"a"}), "=", Arg(1))};
  // The query type is spelled out because it cannot be deduced from the condition.
  WhereMod<UpdateQuery>(Binary(Quote({"t", "id"}), "=", Arg(2)))(up);
  Writer w2;
  up.Write(w2);
  EXPECT_EQ(w2.sql, "UPDATE `t` AS `t` SET\n`a` = ?\nWHERE `t`.`id` = ?\n");

  DeleteQuery del;
  del.table = Quote({"t"});
  Writer w3;
  ASSERT_TRUE(del.Write(w3));
  EXPECT_EQ(w3.sql, "DELETE FROM `t`\n");
}

TEST(Any, CarriesTheTypeName) {
  EXPECT_EQ(Any().TypeName(), "<nil>");
  const Any v(42, "int");
  EXPECT_EQ(v.TypeName(), "int");
  ASSERT_NE(v.Get<int>(), nullptr);
  // Get matches the exact stored type: an int is not handed out as a long.
  EXPECT_EQ(v.Get<long>(), nullptr);
}

// Runs of one list on several threads while another thread adds to it and
// then clears it: every run sees a whole list, never a list being changed,
// so it counts between 0 and all the hooks, and, within one thread, never
// fewer than the run before while hooks are only added.
TEST(Hooks, RunsShareTheListWhileAddAndClearTakeItAlone) {
  using List = Hooks<int&>;
  constexpr int kHooks = 3000;
  List list;
  std::atomic<int> phase{0};  // 0 adding, 1 added, 2 cleared
  std::atomic<int> failures{0};
  std::vector<std::thread> runners;
  for (int t = 0; t < 4; ++t) {
    runners.emplace_back([&] {
      Store store;
      testsupport::FakeExecutor exec;
      exec.FailOn("", "no database");
      int last = 0;
      // Runs until the list has been cleared and at least 20 times, so a thread that starts late
      // still makes some runs.
      for (int i = 0; phase.load() < 2 || i < 20; ++i) {
        const int before = phase.load();
        int ran = 0;
        if (!list.Run(Context(store), exec, ran)) failures.fetch_add(1);
        const int after = phase.load();
        // The phase only grows, so reading it on both sides of a run bounds what the run
        // overlapped. If it is still 0 afterwards, clearing had not begun and the count may not
        // drop: 500 after 700 is a failure. If it was already 2 before, the list was empty and the
        // count must be 0. In between, any count from 0 to 3000 passes.
        if (ran < 0 || ran > kHooks || (after == 0 && ran < last) || (before == 2 && ran != 0)) failures.fetch_add(1);
        last = ran;
      }
    });
  }
  for (int i = 0; i < kHooks; ++i) {
    list.Add([](Context c, Executor&, int& ran) -> core::Result<Context> {
      ++ran;
      return c;
    });
  }
  // Must be stored before clear(), or a run that meets the emptied list could still read phase 0
  // and be counted as a failure.
  phase.store(1);
  list.clear();
  phase.store(2);
  // The threads use this function's locals by reference, so they must end before the final checks
  // and before those locals go.
  for (auto& r : runners) r.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
}  // namespace sql
