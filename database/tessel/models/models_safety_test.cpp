// What a caller may rely on when it shares or hands over parts of the
// package, without a database: an insert keeps a temporary setter alive,
// one query may run on several threads at once, and a table view's hook
// lists may gain hooks while other threads run queries of that view.
//
// None of this is a table's own: the test is built against the small golden
// package (tools/testdata/golden, the models_golden library), whose package.h
// compiles in a fraction of the time the storage database's takes.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "database/tessel/models/package.h"
#include "tests/support/fake_executor.h"

namespace models {
namespace {

// Answers every select with one item row of id 1 and size 0 and records
// every statement it is given. One executor a thread.
testsupport::FakeExecutor OneItem() {
  testsupport::FakeExecutor exec;
  exec.rows.columns = {"id", "size"};
  exec.rows.rows = {{int32_t{1}, int64_t{0}}};
  exec.exec_result = {1, 1};
  return exec;
}

// ---------------------------------------------------------------- setters handed over

TEST(SetterModifier, TemporarySetterIsHeldByTheInsert) {
  const std::string uuid(48, 'u'), path(48, 'p');  // long enough to live on the heap
  auto q = AOwners.Insert({AOwnerSetter{.UUID = uuid, .Name = path}});
  // The temporary is gone; memory it used is taken by other strings.
  std::vector<std::string> noise(16, std::string(48, 'x'));

  std::vector<std::string> seen;  // the setter as the before-insert hook sees it
  AOwners.BeforeInsertHooks.Add(
      [&seen](sql::Context ctx, sql::Executor&, const AOwnerSetter& s) -> core::Result<sql::Context> {
        seen.push_back(s.UUID.GetOrZero());
        return ctx;
      });
  sql::Store store;
  sql::Context ctx(store);
  testsupport::FakeExecutor exec = OneItem();
  auto copy = q;  // a copy of the query shares the held setter
  ASSERT_TRUE(q.Exec(ctx, exec));
  ASSERT_TRUE(copy.Exec(ctx, exec));
  AOwners.BeforeInsertHooks.clear();
  EXPECT_EQ(seen, (std::vector<std::string>{uuid, uuid}));

  const sql::Writer w = q.Build();
  ASSERT_EQ(w.args.size(), 2u);
  EXPECT_EQ(std::get<std::string>(w.args[0]), uuid);
  EXPECT_EQ(std::get<std::string>(w.args[1]), path);

  // A modifier made from a temporary and kept: every insert it is given to
  // gets the same row, after the statement that made it has ended.
  const std::string five(48, '5'), six(48, '6');
  sql::Mod<sql::InsertQuery> kept = AOwnerSetter{.UUID = five, .Name = six};
  noise.assign(16, std::string(48, 'y'));
  const sql::Writer two = AOwners.Insert({kept, kept}).Build();
  EXPECT_EQ(two.sql.substr(two.sql.find("VALUES ")), "VALUES (DEFAULT, ?, ?), (DEFAULT, ?, ?)\n");
  ASSERT_EQ(two.args.size(), 4u);
  EXPECT_EQ(std::get<std::string>(two.args[2]), five);
  EXPECT_EQ(std::get<std::string>(two.args[3]), six);
}

// ---------------------------------------------------------------- queries shared across threads

// One select with a then-loader, one insert holding a temporary setter and
// one delete, each built once and run by several threads at once, each
// thread with its own executor and store: every run sends the statements a
// run on this thread sent, its records land in its own thread's store, and
// the queries are left as they were built.
TEST(SharedQueries, RunOnSeveralThreadsAtOnceAndStayAsBuilt) {
  constexpr int kThreads = 4;
  constexpr int kRuns = 100;
  const auto select = BItems.Query({SelectFilterRegistry.BItems.OwnerID.Like("%a%"), sql::Limit(5),
                                    ThenLoaderRegistry.BItem.ParentBItems({})});
  const auto insert = BItems.Insert({BItemSetter{.OwnerID = std::string(48, 'u')}});
  const auto del = BItems.Delete({DeleteFilterRegistry.BItems.ID.EQ(1)});
  const std::string select_sql = select.Build().sql;
  const std::string insert_sql = insert.Build().sql;
  const std::string delete_sql = del.Build()->sql;

  // One run: the records it made, or -1 when it failed.
  auto run = [&](sql::Store& store, testsupport::FakeExecutor& exec) -> int {
    const std::size_t before = store.size();
    auto rows = select.All(sql::Context(store), exec);
    if (!rows || rows->size() != 1 || (*rows)[0]->ID != 1) return -1;
    if (!insert.Exec(sql::Context(store), exec) || !del.Exec(sql::Context(store), exec)) return -1;
    return static_cast<int>(store.size() - before);
  };
  sql::Store store;
  testsupport::FakeExecutor exec = OneItem();
  const int made = run(store, exec);
  ASSERT_GT(made, 0);
  const std::vector<testsupport::FakeExecutor::Statement> expected = exec.statements();
  ASSERT_EQ(expected.size(), 4u);  // the select, the loader's, the insert, the delete
  EXPECT_EQ(expected[0].sql, select_sql);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      sql::Store own;
      testsupport::FakeExecutor e = OneItem();
      for (int i = 0; i < kRuns; ++i) {
        if (run(own, e) != made || e.statements() != expected) failures.fetch_add(1);
        e.Clear();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(select.Build().sql, select_sql);
  EXPECT_EQ(insert.Build().sql, insert_sql);
  EXPECT_EQ(del.Build()->sql, delete_sql);
}

// ---------------------------------------------------------------- hook lists shared across threads

// Several threads run selects of one view while another adds hooks to its
// hook lists and then clears them. Every after-select hook adds one to the
// size of each record it is handed, so a record's size tells how many hooks
// its own select ran: within a thread that number never goes down while
// hooks are only added, never passes the number added, and is exact once
// the adder is done.
TEST(HookLists, QueriesRunWhileAnotherThreadAddsHooks) {
  constexpr int kReaders = 4;
  constexpr int kHooks = 1500;
  constexpr int kMinQueries = 50;
  std::atomic<bool> adding_done{false};
  std::atomic<int> query_hook_runs{0};
  std::atomic<int> failures{0};

  auto count = [](sql::Context c, sql::Executor&, BItemSlice& list) -> core::Result<sql::Context> {
    for (auto* p : list) p->Size += 1;
    return c;
  };
  auto note = [&query_hook_runs](sql::Context c, sql::Executor&, sql::SelectQuery&) -> core::Result<sql::Context> {
    query_hook_runs.fetch_add(1, std::memory_order_relaxed);
    return c;
  };

  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      sql::Store store;
      sql::Context ctx(store);
      testsupport::FakeExecutor exec = OneItem();
      int64_t last = 0;
      for (int i = 0; !adding_done.load() || i < kMinQueries; ++i) {
        auto rows = BItems.Query().All(ctx, exec);
        if (!rows || rows->size() != 1) {
          failures.fetch_add(1);
          return;
        }
        const int64_t ran = (*rows)[0]->Size;
        if (ran < last || ran > kHooks) failures.fetch_add(1);
        last = ran;
        exec.Clear();
      }
    });
  }
  std::thread adder([&] {
    for (int i = 0; i < kHooks; ++i) {
      BItems.AfterSelectHooks.Add(count);
      BItems.SelectQueryHooks.Add(note);
    }
    adding_done.store(true);
  });
  adder.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(BItems.AfterSelectHooks.size(), static_cast<size_t>(kHooks));
  EXPECT_GT(query_hook_runs.load(), 0);

  sql::Store store;
  sql::Context ctx(store);
  testsupport::FakeExecutor exec = OneItem();
  auto all = BItems.Query().All(ctx, exec);
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0]->Size, kHooks);

  // Clearing while selects run: each select runs all the hooks or none.
  std::atomic<bool> cleared{false};
  std::vector<std::thread> more;
  for (int t = 0; t < kReaders; ++t) {
    more.emplace_back([&] {
      sql::Store s;
      sql::Context c(s);
      testsupport::FakeExecutor e = OneItem();
      for (int i = 0; !cleared.load() || i < kMinQueries; ++i) {
        auto rows = BItems.Query().All(c, e);
        if (!rows || ((*rows)[0]->Size != 0 && (*rows)[0]->Size != kHooks)) failures.fetch_add(1);
        e.Clear();
      }
    });
  }
  BItems.AfterSelectHooks.clear();
  BItems.SelectQueryHooks.clear();
  cleared.store(true);
  for (auto& r : more) r.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(BItems.AfterSelectHooks.size(), 0u);
}

}  // namespace
}  // namespace models
