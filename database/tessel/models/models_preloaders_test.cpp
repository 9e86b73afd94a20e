// The data-model package without a database: preloaders.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "database/tessel/models/package.h"
#include "database/tessel/models/pattern.h"
#include "tests/support/fake_executor.h"

namespace models {
namespace {

// ---------------------------------------------------------------- preloaders

TEST(Preloaders, LeftJoinUnderAnAliasOfTheirOwn) {
  const Preloader p = PreloaderRegistry.LocationsPackage.CurrentLocationLocationsLocation({});
  const sql::Writer w = LocationsPackages.Query({p}).Build();
  // The join's alias is put in front of each column name, which keeps the location's id and uuid
  // apart from the package's own columns in the same row.
  EXPECT_NE(w.sql.find(", `locations_location_1`.`id` AS `locations_location_1.id`, `locations_location_1`.`uuid` AS "
                       "`locations_location_1.uuid`"),
            std::string::npos)
      << w.sql;
  // A LEFT JOIN keeps packages that have no matching location; an inner join would drop them from
  // the result.
  EXPECT_NE(w.sql.find("\nFROM `locations_package` AS `locations_package`\nLEFT JOIN `locations_location` AS "
                       "`locations_location_1` ON `locations_package`.`current_location_id` = "
                       "`locations_location_1`.`uuid`\n"),
            std::string::npos)
      << w.sql;
}

// The joins of a statement, one a line.
std::string JoinLines(const std::string& sql) {
  std::string out;
  // The search goes on from at + 1 and not from the end of the copied line, because the newline
  // that ends one join also begins the match for the next.
  for (size_t at = sql.find("\nLEFT JOIN "); at != std::string::npos; at = sql.find("\nLEFT JOIN ", at + 1)) {
    // The length takes in the closing newline: with at = 10 and the next newline at 50, 40
    // characters from 11 to 50 are copied.
    out += sql.substr(at + 1, sql.find('\n', at + 1) - at);
  }
  return out;
}

// One counter serves the whole statement, whatever the table, and a preloader's nested ones are
// numbered right after it. So location and its space get 1 and 2, the replica 3, and the second
// use of location 4 and 5. Repeating a preloader adds its joins again instead of sharing the first
// ones.
TEST(Preloaders, AliasesCountUpInAttachOrder) {
  const Preloader location = PreloaderRegistry.LocationsPackage.CurrentLocationLocationsLocation(
      {PreloaderRegistry.LocationsLocation.SpaceLocationsSpace({})});
  const Preloader replica = PreloaderRegistry.LocationsPackage.ReplicatedPackage({});
  const std::string want =
      "LEFT JOIN `locations_location` AS `locations_location_1` ON `locations_package`.`current_location_id` = "
      "`locations_location_1`.`uuid`\n"
      "LEFT JOIN `locations_space` AS `locations_space_2` ON `locations_location_1`.`space_id` = "
      "`locations_space_2`.`uuid`\n"
      "LEFT JOIN `locations_package` AS `locations_package_3` ON `locations_package`.`replicated_package_id` = "
      "`locations_package_3`.`uuid`\n"
      "LEFT JOIN `locations_location` AS `locations_location_4` ON `locations_package`.`current_location_id` = "
      "`locations_location_4`.`uuid`\n"
      "LEFT JOIN `locations_space` AS `locations_space_5` ON `locations_location_4`.`space_id` = "
      "`locations_space_5`.`uuid`\n";
  // The same preloader twice in one statement, then another query built the
  // same way from new preloaders: the same text every time.
  const std::string first = LocationsPackages.Query({location, replica, location}).Build().sql;
  EXPECT_EQ(JoinLines(first), want) << first;
  EXPECT_EQ(LocationsPackages.Query({location, replica, location}).Build().sql, first);
  const std::string fresh =
      LocationsPackages
          .Query({PreloaderRegistry.LocationsPackage.CurrentLocationLocationsLocation(
                      {PreloaderRegistry.LocationsLocation.SpaceLocationsSpace({})}),
                  PreloaderRegistry.LocationsPackage.ReplicatedPackage({}), location})
          .Build()
          .sql;
  EXPECT_EQ(fresh, first);
  // A preloader added to a built query takes the next number.
  auto later = LocationsPackages.Query({replica});
  // The query already holds alias 1 for this same preloader, so applying it again makes a second
  // join under alias 2.
  later.Apply(replica);
  EXPECT_EQ(JoinLines(later.Build().sql),
            "LEFT JOIN `locations_package` AS `locations_package_1` ON `locations_package`.`replicated_package_id` = "
            "`locations_package_1`.`uuid`\n"
            "LEFT JOIN `locations_package` AS `locations_package_2` ON `locations_package`.`replicated_package_id` = "
            "`locations_package_2`.`uuid`\n");
}

// Query accepts a preloader that belongs to another table's records; the mismatch comes out as an
// error from All, naming the record type that was queried.
TEST(Preloaders, OwnerWithoutPreloadFailsTheQuery) {
  sql::Store store;
  sql::Context ctx(store);
  testsupport::FakeExecutor exec;
  exec.rows.columns = {"id", "name", "value"};
  exec.rows.rows = {{int64_t{1}, std::string("n"), values::Value()}};
  auto r = AdministrationSettings.Query({PreloaderRegistry.LocationsPackage.ReplicatedPackage({})}).All(ctx, exec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "object *models.AdministrationSetting cannot pre load");
}

// A package row of the select, then `depth` nested replicas, each under its
// own join alias: package k has id k and uuid "pk-k".
sql::Rows ReplicaChainRows(int depth) {
  // The result is a single row, with names and cells added in step so that each cell sits at its
  // column's index. Depth 2 gives nine columns: id, uuid and replicated_package_id without a
  // prefix, then the same three under locations_package_1. and locations_package_2. The uuids are
  // pk-0, pk-1 and pk-2, and each package but the last refers to the next. The prefixes must match
  // the aliases the query hands out.
  sql::Rows rows;
  rows.rows.emplace_back();
  for (int k = 0; k <= depth; ++k) {
    const std::string prefix = k == 0 ? "" : "locations_package_" + std::to_string(k) + ".";
    rows.columns.push_back(prefix + "id");
    rows.rows[0].emplace_back(int64_t{k});
    rows.columns.push_back(prefix + "uuid");
    rows.rows[0].emplace_back(std::in_place_type<std::string>, "pk-" + std::to_string(k));
    rows.columns.push_back(prefix + "replicated_package_id");
    if (k == depth) {
      rows.rows[0].emplace_back();  // the last one replicates nothing
    } else {
      rows.rows[0].emplace_back(std::in_place_type<std::string>, "pk-" + std::to_string(k + 1));
    }
  }
  return rows;
}

TEST(Preloaders, NestingCostsOneAttachmentALevel) {
  constexpr int kDepth = 200;
  // Each later entry wraps the one before it, so levels.back() is the outermost and holds the
  // whole chain. It is attached first and gets alias 1.
  std::vector<Preloader> levels{PreloaderRegistry.LocationsPackage.ReplicatedPackage({})};  // innermost first
  for (int k = 1; k < kDepth; ++k) levels.push_back(PreloaderRegistry.LocationsPackage.ReplicatedPackage({levels.back()}));
  const auto query = LocationsPackages.Query({levels.back()});
  const auto copy = query;

  // Nothing is copied per level, by the query or by copies of it: a level is
  // held by its handle, by its parent's options and by the one statement it
  // was attached to.
  for (int k = 0; k < kDepth; ++k) EXPECT_EQ(levels[k].impl().use_count(), k + 1 < kDepth ? 3 : 2) << "level " << k;

  const std::string sql = copy.Build().sql;
  const std::string joins = JoinLines(sql);
  std::string want;
  for (int k = 1; k <= kDepth; ++k) {
    // The first join hangs on the queried table itself, which has no number; each later one hangs
    // on the alias just before it.
    const std::string parent = k == 1 ? "locations_package" : "locations_package_" + std::to_string(k - 1);
    const std::string alias = "locations_package_" + std::to_string(k);
    want += "LEFT JOIN `locations_package` AS `" + alias + "` ON `" + parent + "`.`replicated_package_id` = `" +
            alias + "`.`uuid`\n";
  }
  EXPECT_EQ(joins, want);

  sql::Store store;
  sql::Context ctx(store);
  testsupport::FakeExecutor exec;
  exec.rows = ReplicaChainRows(kDepth);
  auto one = copy.One(ctx, exec);
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_FALSE(exec.statements().empty());
  // One runs the same text with a limit added. The built text ends in a newline, which is cut off
  // here because the added piece begins with its own.
  EXPECT_EQ(exec.statements().back().sql, sql.substr(0, sql.size() - 1) + "\nLIMIT 1\n");
  // The walk follows the chain from the selected package; at each step the replica's inverse list
  // must hold just the package it was reached from.
  LocationsPackage* at = *one;
  for (int k = 1; k <= kDepth; ++k) {
    LocationsPackage* next = at->R.ReplicatedPackage;
    ASSERT_NE(next, nullptr) << "level " << k;
    EXPECT_EQ(next->UUID, "pk-" + std::to_string(k));
    EXPECT_EQ(next->R.ReverseReplicatedPackages, (LocationsPackageSlice{at}));
    at = next;
  }
  EXPECT_EQ(at->R.ReplicatedPackage, nullptr);
  // The counts are the same after building and running, so neither keeps a further reference to a
  // level.
  for (int k = 0; k < kDepth; ++k) EXPECT_EQ(levels[k].impl().use_count(), k + 1 < kDepth ? 3 : 2) << "level " << k;
}

// Each round has its own store, context and executor, so the threads share the preloader and the
// package view. Four threads of 50 rounds must give 200 good results.
TEST(Preloaders, OnePreloaderServesQueriesOnSeveralThreads) {
  const Preloader replicas = PreloaderRegistry.LocationsPackage.ReplicatedPackage(
      {PreloaderRegistry.LocationsPackage.ReplicatedPackage({})});
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        sql::Store store;
        sql::Context ctx(store);
        testsupport::FakeExecutor exec;
        exec.rows = ReplicaChainRows(2);
        auto all = LocationsPackages.Query({replicas}).All(ctx, exec);
        // The order matters: the result, the row count and each pointer are checked before the
        // next part goes through them. A failed round is just not counted.
        if (all && all->size() == 1 && (*all)[0]->R.ReplicatedPackage != nullptr &&
            (*all)[0]->R.ReplicatedPackage->R.ReplicatedPackage != nullptr &&
            (*all)[0]->R.ReplicatedPackage->R.ReplicatedPackage->UUID == "pk-2") {
          ++good;
        }
      }
    });
  }
  // The threads use replicas and good by reference, so they must end before the count is read and
  // before those variables go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 200);
}

}  // namespace
}  // namespace models
