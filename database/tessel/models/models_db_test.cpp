// The data-model package against a real MariaDB loaded with the generated
// DDL: selects through the views and the four load forms with their
// inverses. The server comes from KORRIN_TEST_MYSQL_PORT (see
// scripts/with-mariadb); the archive is in models_db_fixture.h.

#include <gtest/gtest.h>

#include <string>

#include "database/tessel/models/models_db_fixture.h"
#include "database/tessel/models/package.h"
#include "lib/mysql/pool.h"

namespace models {
namespace {

TEST_F(ModelsDb, SelectThroughTheViewScansEveryColumn) {
  auto all = LocationsPackages.Query({SelectFilterRegistry.LocationsPackages.CurrentPath.Like("%/aips/%")}).All(ctx_, *pool_);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 4u);
  const LocationsPackage* one = (*all)[0];
  EXPECT_EQ(one->UUID, "pk-1");
  EXPECT_EQ(one->Size, 10);
  EXPECT_TRUE(one->PointerFilePath.IsNull());
  EXPECT_EQ(one->OriginPipelineID, values::Null<std::string>("p-1"));
  ASSERT_TRUE(one->StoredDate.IsValue());
  EXPECT_EQ(values::ToText(one->StoredDate.GetOrZero()), "2024-05-01T10:20:30.5Z");

  // "_" is LIKE's one-character wildcard, bound unchanged.
  auto wild = LocationsPackages.Query({SelectFilterRegistry.LocationsPackages.CurrentPath.Like("%t_o%")}).All(ctx_, *pool_);
  ASSERT_TRUE(wild);
  ASSERT_EQ(wild->size(), 1u);
  EXPECT_EQ((*wild)[0]->UUID, "pk-2");

  auto none = LocationsPackages.Query({SelectFilterRegistry.LocationsPackages.ID.EQ(99)}).One(ctx_, *pool_);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(sql::ErrNoRows()));

  auto fix = LocationsFixitylogs.Query({sql::OrderBy(LocationsFixitylogs.Columns.ID.ToExpr())}).All(ctx_, *pool_);
  ASSERT_TRUE(fix);
  ASSERT_EQ(fix->size(), 2u);
  EXPECT_TRUE((*fix)[0]->Success.IsNull());
  EXPECT_EQ((*fix)[1]->Success, values::Null<bool>(false));
  auto events = LocationsEvents.Query({sql::OrderBy(LocationsEvents.Columns.ID.ToExpr())}).All(ctx_, *pool_);
  ASSERT_TRUE(events);
  EXPECT_EQ((*events)[0]->UserID, 4000000000u);
}

TEST_F(ModelsDb, TextDatesDoNotFitAPointInTime) {
  auto pool = mysql::Pool::Open(Dsn(""));
  ASSERT_TRUE(pool);
  auto r = LocationsPackages.Query({SelectFilterRegistry.LocationsPackages.ID.EQ(1)}).All(ctx_, **pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sql: scanning column \"stored_date\": cannot store text into point in time");
  // A row without a date scans fine.
  EXPECT_TRUE(LocationsPackages.Query({SelectFilterRegistry.LocationsPackages.ID.EQ(2)}).All(ctx_, **pool));
}

TEST_F(ModelsDb, RecordToManyLoadSetsTheInverse) {
  LocationsPackage* p = Package(1);
  ASSERT_TRUE(p->LoadPackageLocationsEvents(ctx_, *pool_));
  ASSERT_EQ(p->R.PackageLocationsEvents.size(), 2u);
  for (auto* e : p->R.PackageLocationsEvents) EXPECT_EQ(e->R.PackageLocationsPackage, p);

  LocationsPackage* four = Package(4);
  four->R.PackageLocationsEvents = p->R.PackageLocationsEvents;
  ASSERT_TRUE(four->LoadPackageLocationsEvents(ctx_, *pool_));
  EXPECT_TRUE(four->R.PackageLocationsEvents.empty());

  // A null record loads nothing.
  EXPECT_TRUE(LoadPackageLocationsEvents(static_cast<LocationsPackage*>(nullptr), ctx_, *pool_));
}

TEST_F(ModelsDb, RecordToOneLoad) {
  LocationsPackage* p = Package(1);
  ASSERT_TRUE(p->LoadCurrentLocationLocationsLocation(ctx_, *pool_));
  ASSERT_NE(p->R.CurrentLocationLocationsLocation, nullptr);
  EXPECT_EQ(p->R.CurrentLocationLocationsLocation->UUID, "l-1");
  EXPECT_EQ(p->R.CurrentLocationLocationsLocation->R.CurrentLocationLocationsPackages, (LocationsPackageSlice{p}));

  // A null key finds no row: the no-rows condition, and the field stays empty.
  LocationsPackage* two = Package(2);
  auto st = two->LoadOriginPipelineLocationsPipeline(ctx_, *pool_);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(sql::ErrNoRows()));
  EXPECT_EQ(two->R.OriginPipelineLocationsPipeline, nullptr);

  // The self-reference both ways.
  ASSERT_TRUE(two->LoadReplicatedPackage(ctx_, *pool_));
  ASSERT_NE(two->R.ReplicatedPackage, nullptr);
  EXPECT_EQ(two->R.ReplicatedPackage->UUID, "pk-1");
  EXPECT_EQ(two->R.ReplicatedPackage->R.ReverseReplicatedPackages, (LocationsPackageSlice{two}));
  ASSERT_TRUE(p->LoadReverseReplicatedPackages(ctx_, *pool_));
  ASSERT_EQ(p->R.ReverseReplicatedPackages.size(), 1u);
  EXPECT_EQ(p->R.ReverseReplicatedPackages[0]->R.ReplicatedPackage, p);

  // A package that replicates itself loads a second record of its own row.
  LocationsPackage* three = Package(3);
  ASSERT_TRUE(three->LoadReplicatedPackage(ctx_, *pool_));
  ASSERT_NE(three->R.ReplicatedPackage, three);
  EXPECT_EQ(three->R.ReplicatedPackage->ID, 3);
  EXPECT_EQ(three->R.ReplicatedPackage->R.ReverseReplicatedPackages, (LocationsPackageSlice{three}));
}

TEST_F(ModelsDb, ListToOneLoadKeepsUnmatchedRecords) {
  LocationsPackageSlice list = Packages({1, 0, 2, 3});
  ASSERT_TRUE(list.LoadCurrentLocationLocationsLocation(ctx_, *pool_));
  LocationsLocation* l1 = list[0]->R.CurrentLocationLocationsLocation;
  ASSERT_NE(l1, nullptr);
  // Records with the same key share the one loaded row.
  EXPECT_EQ(list[2]->R.CurrentLocationLocationsLocation, l1);
  EXPECT_EQ(l1->R.CurrentLocationLocationsPackages, (LocationsPackageSlice{list[0], list[2]}));
  LocationsLocation* l2 = list[3]->R.CurrentLocationLocationsLocation;
  ASSERT_NE(l2, nullptr);
  EXPECT_EQ(l2->UUID, "l-2");

  // Filtered out the second time: that record keeps its first location.
  ASSERT_TRUE(list.LoadCurrentLocationLocationsLocation(
      ctx_, *pool_, {SelectFilterRegistry.LocationsLocations.UUID.EQ("l-1")}));
  EXPECT_NE(list[0]->R.CurrentLocationLocationsLocation, l1);
  EXPECT_EQ(list[3]->R.CurrentLocationLocationsLocation, l2);

  // Null keys match nothing and keep what they held.
  LocationsPipeline marker;
  list[2]->R.OriginPipelineLocationsPipeline = &marker;
  ASSERT_TRUE(list.LoadOriginPipelineLocationsPipeline(ctx_, *pool_));
  EXPECT_EQ(list[2]->R.OriginPipelineLocationsPipeline, &marker);
  ASSERT_NE(list[0]->R.OriginPipelineLocationsPipeline, nullptr);

  // An empty list runs no query.
  LocationsPackageSlice empty;
  EXPECT_TRUE(empty.LoadCurrentLocationLocationsLocation(ctx_, *pool_));
}

TEST_F(ModelsDb, ListToManyLoadMatchesBytesAndRepeats) {
  LocationsPackage* p = Package(1);
  LocationsPackageSlice twice{p, nullptr, p};
  ASSERT_TRUE(twice.LoadPackageLocationsEvents(ctx_, *pool_));
  ASSERT_EQ(p->R.PackageLocationsEvents.size(), 4u);  // every row appended to both entries
  for (auto* e : p->R.PackageLocationsEvents) EXPECT_EQ(e->R.PackageLocationsPackage, p);

  // 'L-1' equals 'l-1' under the server's collation but not byte for byte.
  auto locations = LocationsLocations.Query({SelectFilterRegistry.LocationsLocations.UUID.EQ("l-1")}).All(ctx_, *pool_);
  ASSERT_TRUE(locations);
  ASSERT_TRUE(locations->LoadCurrentLocationLocationsPackages(ctx_, *pool_));
  std::vector<std::string> uuids;
  for (auto* pkg : (*locations)[0]->R.CurrentLocationLocationsPackages) uuids.push_back(pkg->UUID);
  EXPECT_EQ(uuids, (std::vector<std::string>{"pk-1", "pk-2"}));
  // The record form takes every row the server returns.
  LocationsLocation* l1 = (*locations)[0];
  ASSERT_TRUE(l1->LoadCurrentLocationLocationsPackages(ctx_, *pool_));
  EXPECT_EQ(l1->R.CurrentLocationLocationsPackages.size(), 3u);

  // Files: integer keys; a NULL package_id matches nothing.
  LocationsPackageSlice pkgs = Packages({1, 2});
  ASSERT_TRUE(pkgs.LoadPackageLocationsFiles(ctx_, *pool_));
  ASSERT_EQ(pkgs[0]->R.PackageLocationsFiles.size(), 1u);
  EXPECT_EQ(pkgs[0]->R.PackageLocationsFiles[0]->UUID, "f-1");
  EXPECT_TRUE(pkgs[1]->R.PackageLocationsFiles.empty());
}

TEST_F(ModelsDb, FileWithoutPackageAndLinksToTheSamePackage) {
  auto files = LocationsFiles.Query({sql::OrderBy(LocationsFiles.Columns.ID.ToExpr())}).All(ctx_, *pool_);
  ASSERT_TRUE(files);
  LocationsFile* orphan = (*files)[1];
  auto st = orphan->LoadPackageLocationsPackage(ctx_, *pool_);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(sql::ErrNoRows()));
  ASSERT_TRUE(files->LoadPackageLocationsPackage(ctx_, *pool_));
  EXPECT_EQ(orphan->R.PackageLocationsPackage, nullptr);
  ASSERT_NE((*files)[0]->R.PackageLocationsPackage, nullptr);
  EXPECT_EQ((*files)[0]->R.PackageLocationsPackage->R.PackageLocationsFiles, (LocationsFileSlice{(*files)[0]}));

  auto links = LocationsPackageRelatedPackages.Query({sql::OrderBy(LocationsPackageRelatedPackages.Columns.ID.ToExpr())})
                   .All(ctx_, *pool_);
  ASSERT_TRUE(links);
  LocationsPackageRelatedPackage* self = (*links)[1];
  ASSERT_TRUE(self->LoadFromPackageLocationsPackage(ctx_, *pool_));
  ASSERT_TRUE(self->LoadToPackageLocationsPackage(ctx_, *pool_));
  LocationsPackage* from = self->R.FromPackageLocationsPackage;
  LocationsPackage* to = self->R.ToPackageLocationsPackage;
  ASSERT_NE(from, to);
  EXPECT_EQ(from->R.FromPackageLocationsPackageRelatedPackages, (LocationsPackageRelatedPackageSlice{self}));
  EXPECT_TRUE(from->R.ToPackageLocationsPackageRelatedPackages.empty());
  EXPECT_EQ(to->R.ToPackageLocationsPackageRelatedPackages, (LocationsPackageRelatedPackageSlice{self}));

  // Two links from one package share the one package row in the list form.
  LocationsPackageRelatedPackageSlice fromOne{(*links)[0], (*links)[2]};
  ASSERT_TRUE(fromOne.LoadFromPackageLocationsPackage(ctx_, *pool_));
  ASSERT_EQ(fromOne[0]->R.FromPackageLocationsPackage, fromOne[1]->R.FromPackageLocationsPackage);
  EXPECT_EQ(fromOne[0]->R.FromPackageLocationsPackage->R.FromPackageLocationsPackageRelatedPackages, fromOne);
}

TEST_F(ModelsDb, DownloadTasksAndTheirFiles) {
  auto tasks = LocationsPackagedownloadtasks.Query({sql::OrderBy(LocationsPackagedownloadtasks.Columns.ID.ToExpr())}).All(ctx_, *pool_);
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 3u);
  LocationsPackagedownloadtask* t1 = (*tasks)[0];
  LocationsPackagedownloadtask* t2 = (*tasks)[1];
  LocationsPackagedownloadtaskfile stale;
  t2->R.UUIDLocationsPackagedownloadtaskfiles = {&stale};
  ASSERT_TRUE(tasks->LoadUUIDLocationsPackagedownloadtaskfiles(ctx_, *pool_));
  ASSERT_EQ(t1->R.UUIDLocationsPackagedownloadtaskfiles.size(), 2u);
  EXPECT_EQ(t1->R.UUIDLocationsPackagedownloadtaskfiles[1]->R.TaskLocationsPackagedownloadtask, t1);
  EXPECT_TRUE(t2->R.UUIDLocationsPackagedownloadtaskfiles.empty());
  EXPECT_TRUE(t2->DownloadCompletionTime.IsValue());
  EXPECT_TRUE(t1->DownloadCompletionTime.IsNull());

  // A task whose package is gone: no rows in the record form, untouched in the list form.
  LocationsPackagedownloadtask* dangling = (*tasks)[2];
  LocationsPackage marker;
  dangling->R.PackageLocationsPackage = &marker;
  ASSERT_TRUE(tasks->LoadPackageLocationsPackage(ctx_, *pool_));
  EXPECT_EQ(dangling->R.PackageLocationsPackage, &marker);
  auto st = dangling->LoadPackageLocationsPackage(ctx_, *pool_);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(sql::ErrNoRows()));
  EXPECT_EQ(dangling->R.PackageLocationsPackage, nullptr);
}

TEST_F(ModelsDb, EventLoadsEachRelationshipOnItsOwn) {
  auto events = LocationsEvents.Query({sql::OrderBy(LocationsEvents.Columns.ID.ToExpr())}).All(ctx_, *pool_);
  ASSERT_TRUE(events);
  LocationsEvent* e = (*events)[0];
  ASSERT_TRUE(e->LoadAdminIDAuthUser(ctx_, *pool_));
  ASSERT_TRUE(e->LoadPackageLocationsPackage(ctx_, *pool_));
  ASSERT_TRUE(e->LoadPipelineLocationsPipeline(ctx_, *pool_));
  EXPECT_EQ(e->R.AdminIDAuthUser->R.AdminIDLocationsEvents, (LocationsEventSlice{e}));
  EXPECT_EQ(e->R.PackageLocationsPackage->R.PackageLocationsEvents, (LocationsEventSlice{e}));
  EXPECT_EQ(e->R.PipelineLocationsPipeline->R.PipelineLocationsEvents, (LocationsEventSlice{e}));
  {
    // Loading one relationship again leaves the others as they were.
    AuthUser* user = e->R.AdminIDAuthUser;
    ASSERT_TRUE(e->LoadPackageLocationsPackage(ctx_, *pool_));
    EXPECT_EQ(e->R.AdminIDAuthUser, user);
  }

  // The second event has no admin: no rows for it, and the list form leaves it out.
  LocationsEvent* e2 = (*events)[1];
  EXPECT_FALSE(e2->LoadAdminIDAuthUser(ctx_, *pool_));
  ASSERT_TRUE(events->LoadAdminIDAuthUser(ctx_, *pool_));
  EXPECT_EQ(e2->R.AdminIDAuthUser, nullptr);
  EXPECT_EQ(e->R.AdminIDAuthUser->R.AdminIDLocationsEvents, (LocationsEventSlice{e}));

  // Two events of one package share one package record in the list form.
  ASSERT_TRUE(events->LoadPackageLocationsPackage(ctx_, *pool_));
  EXPECT_EQ(e->R.PackageLocationsPackage, e2->R.PackageLocationsPackage);
  EXPECT_EQ(e->R.PackageLocationsPackage->R.PackageLocationsEvents, *events);
}

TEST_F(ModelsDb, QueryErrorsComeBackUnchanged) {
  LocationsPackage* p = Package(1);
  LocationsEvent held;
  p->R.PackageLocationsEvents = {&held};
  const sql::Mod<sql::SelectQuery> broken = sql::WhereMod<sql::SelectQuery>(sql::Quote({"no_such_column"}));
  auto st = p->LoadPackageLocationsEvents(ctx_, *pool_, {broken});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("no_such_column"), std::string::npos) << st.error().message();
  EXPECT_TRUE(p->R.PackageLocationsEvents.empty());  // cleared before the query

  LocationsPackageSlice list{p};
  p->R.PackageLocationsEvents = {&held};
  EXPECT_FALSE(list.LoadPackageLocationsEvents(ctx_, *pool_, {broken}));
  EXPECT_EQ(p->R.PackageLocationsEvents, (LocationsEventSlice{&held}));  // untouched
}

}  // namespace
}  // namespace models
