// List loads against a real MariaDB: the statements the server receives for
// every load form, and lists of more records than one prepared statement has
// placeholders for (70,000 packages, a file each). The server comes from
// KORRIN_TEST_MYSQL_PORT (see scripts/with-mariadb).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/tessel/models/db_test_fixture.h"
#include "database/tessel/models/package.h"
#include "lib/mysql/pool.h"
#include "tests/support/fake_executor.h"

namespace models {
namespace {

constexpr int32_t kPackages = 70000;

// After kPlaces, 70,000 packages "u-1" ... "u-70000" with ids 1 ... 70000; one file a
// package (file i of package i) but the last, and a second file
// (100000 + i / 1000) for every 1000th package but the last; three events: of "u-1", of
// "u-69999", and of "x-7", a key no package holds.
constexpr char kSeed[] = R"sql(
INSERT INTO locations_package (id, uuid, current_path, size, package_type, status, current_location_id)
  SELECT seq, CONCAT('u-', seq), CONCAT('/aips/', seq), seq, 'AIP', 'UPLOADED', 'l-1' FROM seq_1_to_70000;
INSERT INTO locations_file (id, uuid, name, source_id, checksum, stored, accessionid, origin, package_id,
  source_package) SELECT seq, CONCAT('f-', seq), '', '', '', 1, '', '', seq, '' FROM seq_1_to_69999;
INSERT INTO locations_file (id, uuid, name, source_id, checksum, stored, accessionid, origin, package_id,
  source_package) SELECT 100000 + seq, CONCAT('g-', seq), '', '', '', 1, '', '', seq * 1000, '' FROM seq_1_to_69;
SET FOREIGN_KEY_CHECKS = 0;
INSERT INTO locations_event (id, event_type, event_reason, user_id, user_email, status, status_time, package_id,
  pipeline_id) VALUES
  (1, 'DELETE', '', 1, '', 'SUBMIT', '2024-01-01 00:00:00', 'u-1', 'p-1'),
  (2, 'DELETE', '', 1, '', 'SUBMIT', '2024-01-01 00:00:00', 'u-69999', 'p-1'),
  (3, 'DELETE', '', 1, '', 'SUBMIT', '2024-01-01 00:00:00', 'x-7', 'p-1');
SET FOREIGN_KEY_CHECKS = 1;
)sql";

class ListLoadDb : public test_fixture::DbTest {
 protected:
  static void SetUpTestSuite() { Open({test_fixture::kPlaces, kSeed}); }
  static void TearDownTestSuite() { Close(); }

  // Package records made here, not read: a list load needs only their keys.
  LocationsPackage* NewPackage(int32_t id, std::string uuid = "") {
    auto* p = store_.New<LocationsPackage>();
    p->ID = id;
    p->UUID = uuid.empty() ? "u-" + std::to_string(id) : uuid;
    return p;
  }
  LocationsPackageSlice Packages(int32_t from, int32_t to) {
    LocationsPackageSlice out;
    out.reserve(static_cast<size_t>(to - from + 1));
    for (int32_t id = from; id <= to; ++id) out.push_back(NewPackage(id));
    return out;
  }
  LocationsFile* NewFile(int32_t id, values::Null<int32_t> package) {
    auto* f = store_.New<LocationsFile>();
    f->ID = id;
    f->PackageID = package;
    return f;
  }

  static std::vector<int32_t> FileIDs(const LocationsFileSlice& files) {
    std::vector<int32_t> out;
    for (const auto* f : files) out.push_back(f == nullptr ? -1 : f->ID);
    return out;
  }
};

// What the server receives for each load form: one statement a load, LIMIT 1
// only where one row is read, none for a null record or an empty list, and
// past 65,535 placeholders as many statements as it takes, none over.
TEST_F(ListLoadDb, StatementsTheServerReceives) {
  const auto one_arg_filter = SelectFilterRegistry.LocationsFiles.Stored.EQ(true);
  struct Case {
    std::string name;
    std::function<core::Status(testsupport::FakeExecutor&)> load;
    std::vector<size_t> args;  // of each statement, in order
    bool limit_one;
  };
  const std::vector<Case> cases = {
      {"record, to-one",
       [&](testsupport::FakeExecutor& e) { return LoadPackageLocationsPackage(NewFile(1, 1), ctx_, e, {}); },
       {1},
       true},
      {"record, to-many",
       [&](testsupport::FakeExecutor& e) { return NewPackage(1)->LoadPackageLocationsFiles(ctx_, e); },
       {1},
       false},
      {"null record, to-one",
       [&](testsupport::FakeExecutor& e) { return LoadPackageLocationsPackage(static_cast<LocationsFile*>(nullptr), ctx_, e, {}); },
       {},
       false},
      {"null record, to-many",
       [&](testsupport::FakeExecutor& e) { return LoadPackageLocationsFiles(static_cast<LocationsPackage*>(nullptr), ctx_, e, {}); },
       {},
       false},
      {"empty list",
       [&](testsupport::FakeExecutor& e) { return LocationsPackageSlice{}.LoadPackageLocationsFiles(ctx_, e); },
       {},
       false},
      {"list of three and a null entry",
       [&](testsupport::FakeExecutor& e) {
         LocationsPackageSlice list{NewPackage(1), nullptr, NewPackage(2), NewPackage(1)};
         return list.LoadPackageLocationsFiles(ctx_, e);
       },
       {3},
       false},
      {"list, to-one",
       [&](testsupport::FakeExecutor& e) {
         LocationsFileSlice list{NewFile(1, 1), NewFile(2, values::Null<int32_t>())};
         return list.LoadPackageLocationsPackage(ctx_, e);
       },
       {2},
       false},
      {"65,535 records",
       [&](testsupport::FakeExecutor& e) { return Packages(1, 65535).LoadPackageLocationsFiles(ctx_, e); },
       {65535},
       false},
      {"65,536 records",
       [&](testsupport::FakeExecutor& e) { return Packages(1, 65536).LoadPackageLocationsFiles(ctx_, e); },
       {65535, 1},
       false},
      {"65,535 records beside a filter of one argument",
       [&](testsupport::FakeExecutor& e) { return Packages(1, 65535).LoadPackageLocationsFiles(ctx_, e, {one_arg_filter}); },
       {65535, 2},
       false},
      {"70,000 records, one key each repeated",
       [&](testsupport::FakeExecutor& e) {
         auto list = Packages(1, kPackages);
         for (int32_t id = 1; id <= kPackages; ++id) list.push_back(NewPackage(id));
         return list.LoadPackageLocationsFiles(ctx_, e);
       },
       {65535, 4465},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeExecutor server(*pool_);
    const auto st = c.load(server);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(server.ArgCounts(), c.args);
    for (const auto& s : server.statements()) {
      EXPECT_EQ(s.sql.ends_with("\nLIMIT 1\n"), c.limit_one) << s.sql.substr(s.sql.size() - 40);
      EXPECT_EQ(s.sql.find("LIMIT") != std::string::npos, c.limit_one);
    }
  }
}

// Past the limit a to-many load leaves every holder as one statement would:
// each record's files in row order, a row shared by records of one key, its
// inverse on the last of them, nothing counted twice.
TEST_F(ListLoadDb, ToManyPastThePlaceholderLimit) {
  auto list = Packages(1, kPackages);
  LocationsPackage* again_first = NewPackage(1);
  LocationsPackage* again_late = NewPackage(65536);
  list.push_back(nullptr);
  list.push_back(again_first);
  list.push_back(again_late);
  LocationsFile stale;
  list[kPackages - 1]->R.PackageLocationsFiles.push_back(&stale);  // cleared: package 70000 has no file

  testsupport::FakeExecutor server(*pool_);
  const auto st = list.LoadPackageLocationsFiles(ctx_, server);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(server.ArgCounts(), (std::vector<size_t>{65535, 4465}));

  size_t attached = 0;
  for (int32_t id = 1; id <= kPackages; ++id) {
    const auto* p = list[static_cast<size_t>(id - 1)];
    std::vector<int32_t> want;
    if (id < kPackages) want.push_back(id);
    if (id % 1000 == 0 && id < kPackages) want.push_back(100000 + id / 1000);
    ASSERT_EQ(FileIDs(p->R.PackageLocationsFiles), want) << "package " << id;
    attached += want.size();
    for (const auto* f : p->R.PackageLocationsFiles) {
      const auto* owner = id == 1 ? again_first : id == 65536 ? again_late : p;
      ASSERT_EQ(f->R.PackageLocationsPackage, owner) << "file " << f->ID;
    }
  }
  EXPECT_EQ(attached, 69999u + 69u);
  EXPECT_EQ(again_first->R.PackageLocationsFiles, list[0]->R.PackageLocationsFiles);
  EXPECT_EQ(again_late->R.PackageLocationsFiles, list[65535]->R.PackageLocationsFiles);
}

// Past the limit a to-one load: every file its package, the package's
// inverse list holding every file of its key in list order, a file whose key
// is null or names no package keeping what it held.
TEST_F(ListLoadDb, ToOnePastThePlaceholderLimit) {
  LocationsFileSlice list;
  for (int32_t id = 1; id <= kPackages; ++id) list.push_back(NewFile(id, id));
  LocationsPackage earlier;
  LocationsFile* no_key = NewFile(-1, values::Null<int32_t>());
  no_key->R.PackageLocationsPackage = &earlier;
  LocationsFile* no_package = NewFile(-2, kPackages + 1);
  no_package->R.PackageLocationsPackage = &earlier;
  LocationsFile* first_again = NewFile(-3, 1);
  list.push_back(no_key);
  list.push_back(first_again);
  list.push_back(no_package);

  testsupport::FakeExecutor server(*pool_);
  const auto st = list.LoadPackageLocationsPackage(ctx_, server);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(server.ArgCounts(), (std::vector<size_t>{65535, 4466}));

  for (int32_t id = 1; id <= kPackages; ++id) {
    const auto* f = list[static_cast<size_t>(id - 1)];
    ASSERT_NE(f->R.PackageLocationsPackage, nullptr) << "file " << id;
    ASSERT_EQ(f->R.PackageLocationsPackage->ID, id);
    const auto want = id == 1 ? std::vector<int32_t>{1, -3} : std::vector<int32_t>{id};
    ASSERT_EQ(FileIDs(f->R.PackageLocationsPackage->R.PackageLocationsFiles), want) << "package " << id;
  }
  EXPECT_EQ(first_again->R.PackageLocationsPackage, list[0]->R.PackageLocationsPackage);
  EXPECT_EQ(no_key->R.PackageLocationsPackage, &earlier);
  EXPECT_EQ(no_package->R.PackageLocationsPackage, &earlier);
}

// String keys past the limit: a row that two statements return, because its
// key equals keys of both under the column's collation, counts once. The
// after-select hook of the events runs once, over every event once; only
// keys equal byte for byte take an event.
TEST_F(ListLoadDb, RowsTwoStatementsReturnCountOnce) {
  LocationsPackageSlice list{NewPackage(0, "X-7")};  // "x-7" only under the collation
  for (auto* p : Packages(1, kPackages)) list.push_back(p);
  LocationsPackage* upper_first = NewPackage(0, "U-1");
  LocationsPackage* spaced = NewPackage(0, "x-7 ");
  list.push_back(upper_first);
  list.push_back(spaced);

  std::vector<std::vector<int32_t>> hook_runs;
  LocationsEvents.AfterSelectHooks.Add([&](sql::Context ctx, sql::Executor&, LocationsEventSlice& events) {
    auto& ids = hook_runs.emplace_back();
    for (const auto* e : events) ids.push_back(e->ID);
    std::sort(ids.begin(), ids.end());
    return core::Result<sql::Context>(ctx);
  });
  testsupport::FakeExecutor server(*pool_);
  const auto st = list.LoadPackageLocationsEvents(ctx_, server);
  LocationsEvents.AfterSelectHooks.clear();
  ASSERT_TRUE(st) << st.error().message();

  EXPECT_EQ(server.ArgCounts(), (std::vector<size_t>{65535, 4468}));
  EXPECT_EQ(server.RowCounts(), (std::vector<size_t>{2, 3}));  // events 1 and 3 come back twice
  EXPECT_EQ(hook_runs, (std::vector<std::vector<int32_t>>{{1, 2, 3}}));
  ASSERT_EQ(list[1]->R.PackageLocationsEvents.size(), 1u);
  EXPECT_EQ(list[1]->R.PackageLocationsEvents[0]->ID, 1);
  EXPECT_EQ(list[1]->R.PackageLocationsEvents[0]->R.PackageLocationsPackage, list[1]);
  ASSERT_EQ(list[69999]->R.PackageLocationsEvents.size(), 1u);
  EXPECT_EQ(list[69999]->R.PackageLocationsEvents[0]->ID, 2);
  EXPECT_TRUE(list[0]->R.PackageLocationsEvents.empty());
  EXPECT_TRUE(upper_first->R.PackageLocationsEvents.empty());
  EXPECT_TRUE(spaced->R.PackageLocationsEvents.empty());
}

// Then-loaders and the loaders of a preloader reach the same list loads, so
// a select of more than 65,535 records loads their relationships too.
TEST_F(ListLoadDb, LoadersOfLargeSelectsSplitToo) {
  testsupport::FakeExecutor server(*pool_);
  auto packages = LocationsPackages.Query({ThenLoaderRegistry.LocationsPackage.PackageLocationsFiles({})}).All(ctx_, server);
  ASSERT_TRUE(packages) << packages.error().message();
  ASSERT_EQ(packages->size(), static_cast<size_t>(kPackages));
  EXPECT_EQ(server.ArgCounts(), (std::vector<size_t>{0, 65535, 4465}));
  for (const auto* p : *packages) {
    const size_t want = p->ID < kPackages ? 1 + (p->ID % 1000 == 0 ? 1 : 0) : 0;
    ASSERT_EQ(p->R.PackageLocationsFiles.size(), want) << "package " << p->ID;
  }

  server.Clear();
  auto files = LocationsFiles
                   .Query({PreloaderRegistry.LocationsFile.PackageLocationsPackage(
                       {ThenLoaderRegistry.LocationsPackage.PackageLocationsEvents({})})})
                   .All(ctx_, server);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 69999u + 69u);
  EXPECT_EQ(server.ArgCounts(), (std::vector<size_t>{0, 65535, 4464}));
  size_t with_events = 0;
  for (const auto* f : *files) {
    const auto* p = f->R.PackageLocationsPackage;
    ASSERT_NE(p, nullptr);
    with_events += p->R.PackageLocationsEvents.size();
  }
  EXPECT_EQ(with_events, 2u);
}

// A split cannot honour a limit, an offset or a grouping of one statement:
// the load fails before any statement is sent and changes no holder.
TEST_F(ListLoadDb, CutOrGroupedQueriesDoNotSplit) {
  const std::vector<std::pair<std::string, sql::Mod<sql::SelectQuery>>> cases = {
      {"LIMIT", sql::Limit(10)},
      {"OFFSET", sql::Offset(1)},
      {"GROUP BY", [](sql::SelectQuery& q) { q.group_by.push_back(LocationsFiles.Columns.PackageID.ToExpr()); }},
  };
  for (const auto& [name, mod] : cases) {
    SCOPED_TRACE(name);
    auto list = Packages(1, 65536);
    LocationsFile kept;
    list[0]->R.PackageLocationsFiles.push_back(&kept);
    testsupport::FakeExecutor server(*pool_);
    const auto st = list.LoadPackageLocationsFiles(ctx_, server, {mod});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "locationsPackage cannot load \"PackageLocationsFiles\" for 65536 records in one statement, and a "
              "query with LIMIT, OFFSET, GROUP BY or HAVING cannot be split over several");
    EXPECT_TRUE(server.statements().empty());
    EXPECT_EQ(FileIDs(list[0]->R.PackageLocationsFiles), std::vector<int32_t>{0});
  }
  // Within the limit the query is one statement, limit and all.
  testsupport::FakeExecutor server(*pool_);
  auto list = Packages(1, 65534);
  ASSERT_TRUE(list.LoadPackageLocationsFiles(ctx_, server, {sql::Limit(10)}));
  EXPECT_EQ(server.ArgCounts(), std::vector<size_t>{65534});
}

}  // namespace
}  // namespace models
