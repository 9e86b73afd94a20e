// The data-model package against a real MariaDB loaded with the generated
// DDL: the four load forms with their inverses, selects through the views,
// and setters inserting real rows. The server comes from
// KORRIN_TEST_MYSQL_PORT (see scripts/with-mariadb).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "database/tessel/models/db_test_fixture.h"
#include "database/tessel/models/package.h"
#include "lib/mysql/pool.h"
#include "tests/support/fake_executor.h"

namespace models {
namespace {

// One small archive, after kPlaces: a second location, a user, five
// packages (a replica, a self-replica, one whose location key differs from
// the location's uuid in letter case only), events, files, a fixity log,
// links between packages and download tasks.
constexpr char kSeed[] = R"sql(
INSERT INTO locations_location (id, uuid, purpose, relative_path, description, quota, used, enabled, space_id)
  VALUES (2, 'l-2', 'AS', 'more', 'second', 0, 0, 1, 's-1');
INSERT INTO auth_user (id, password, last_login, is_superuser, username, first_name, last_name, email, is_staff,
  is_active, date_joined) VALUES (1, 'x', NULL, 1, 'admin', '', '', '', 1, 1, '2024-01-01 00:00:00');
INSERT INTO locations_package (id, uuid, current_path, pointer_file_path, size, package_type, status,
  current_location_id, origin_pipeline_id, pointer_file_location_id, misc_attributes, description,
  encryption_key_fingerprint, replicated_package_id, stored_date, checksum, checksum_algorithm) VALUES
  (1, 'pk-1', '/aips/one.7z', NULL, 10, 'AIP', 'UPLOADED', 'l-1', 'p-1', 'l-2', NULL, NULL, NULL, NULL,
   '2024-05-01 10:20:30.500000', NULL, NULL),
  (2, 'pk-2', '/aips/two.7z', NULL, 20, 'AIP', 'UPLOADED', 'l-1', NULL, NULL, NULL, NULL, NULL, 'pk-1', NULL,
   NULL, NULL),
  (4, 'pk-4', '/aips/four.7z', NULL, 40, 'AIP', 'UPLOADED', 'L-1', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
   NULL, NULL);
SET FOREIGN_KEY_CHECKS = 0;
INSERT INTO locations_package (id, uuid, current_path, pointer_file_path, size, package_type, status,
  current_location_id, origin_pipeline_id, pointer_file_location_id, misc_attributes, description,
  encryption_key_fingerprint, replicated_package_id, stored_date, checksum, checksum_algorithm) VALUES
  (3, 'pk-3', '/aips/three.7z', NULL, 30, 'AIP', 'UPLOADED', 'l-2', NULL, NULL, NULL, NULL, NULL, 'pk-3', NULL,
   NULL, NULL);
INSERT INTO locations_packagedownloadtask (id, uuid, downloads_attempted, downloads_completed,
  download_completion_time, package_id) VALUES (3, 't-3', 0, 0, NULL, 'no-such-package');
SET FOREIGN_KEY_CHECKS = 1;
INSERT INTO locations_space (id, uuid, access_protocol, size, used, path, verified, last_verified, staging_path)
  VALUES (2, 's-2', 'S3', 100, 0, '/', 0, NULL, '/staging');
INSERT INTO locations_s3 (id, endpoint_url, access_key_id, secret_access_key, region, space_id, bucket)
  VALUES (1, 'http://s3.example', 'k', 's', 'r', 's-2', 'b');
INSERT INTO tastypie_apikey (id, `key`, created, user_id) VALUES (1, 'apikey', '2024-01-01 00:00:00', 1);
INSERT INTO locations_event (id, event_type, event_reason, user_id, user_email, status, status_reason, status_time,
  store_data, admin_id_id, package_id, pipeline_id) VALUES
  (1, 'DELETE', 'r1', 4000000000, 'a@example.org', 'SUBMIT', NULL, '2024-01-02 00:00:00', NULL, 1, 'pk-1', 'p-1'),
  (2, 'DELETE', 'r2', 1, 'b@example.org', 'SUBMIT', 'why', '2024-01-03 00:00:00', NULL, NULL, 'pk-1', 'p-1');
INSERT INTO locations_file (id, uuid, name, source_id, checksum, stored, accessionid, origin, package_id,
  source_package) VALUES
  (1, 'f-1', 'a.txt', '', '', 1, '', '', 1, ''),
  (2, 'f-2', 'b.txt', '', '', 0, '', '', NULL, '');
INSERT INTO locations_fixitylog (id, success, error_details, datetime_reported, package_id) VALUES
  (1, NULL, NULL, '2024-01-04 00:00:00', 'pk-1'),
  (2, 0, 'bad', '2024-01-05 00:00:00', 'pk-1');
INSERT INTO locations_package_related_packages (id, from_package_id, to_package_id) VALUES (1, 1, 2), (2, 3, 3), (3, 1, 3);
INSERT INTO locations_packagedownloadtask (id, uuid, downloads_attempted, downloads_completed,
  download_completion_time, package_id) VALUES
  (1, 't-1', 2, 1, NULL, 'pk-1'),
  (2, 't-2', 0, 0, '2024-01-06 00:00:00', 'pk-2');
INSERT INTO locations_packagedownloadtaskfile (id, uuid, filename, url, completed, failed, task_id) VALUES
  (1, 'tf-1', 'a', 'http://x/a', 1, 0, 't-1'),
  (2, 'tf-2', 'b', 'http://x/b', 0, 1, 't-1');
)sql";

class ModelsDb : public testing::DbTest {
 protected:
  static void SetUpTestSuite() { Open({testing::kPlaces, kSeed}); }
  static void TearDownTestSuite() { Close(); }

  // The package with this id, read anew.
  LocationsPackage* Package(int32_t id) {
    auto p = LocationsPackages.Query({SelectFilterRegistry.LocationsPackages.ID.EQ(id)}).One(ctx_, *pool_);
    EXPECT_TRUE(p) << p.error().message();
    return p ? *p : nullptr;
  }
  LocationsPackageSlice Packages(std::vector<int32_t> ids) {
    LocationsPackageSlice out;
    for (int32_t id : ids) out.push_back(id == 0 ? nullptr : Package(id));
    return out;
  }

};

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

TEST_F(ModelsDb, SettersInsertRows) {
  AdministrationSettingSetter s;
  s.Name = "answer";
  s.Value.SetNull();
  auto r = AdministrationSettings.Insert({s}).Exec(ctx_, *pool_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->rows_affected, 1u);
  EXPECT_GT(r->last_insert_id, 0u);  // DEFAULT gave the next key

  auto back = AdministrationSettings.Query({SelectFilterRegistry.AdministrationSettings.Name.EQ("answer")}).One(ctx_, *pool_);
  ASSERT_TRUE(back);
  EXPECT_TRUE((*back)->Value.IsNull());
  EXPECT_EQ(static_cast<uint64_t>((*back)->ID), r->last_insert_id);

  TastypieApiaccessSetter big;
  big.Identifier = "i";
  big.URL = "/u";
  big.RequestMethod = "GET";
  big.Accessed = 4000000000u;  // above the signed 32-bit range
  ASSERT_TRUE(TastypieApiaccesses.Insert({big}).Exec(ctx_, *pool_));
  auto acc = TastypieApiaccesses.Query().One(ctx_, *pool_);
  ASSERT_TRUE(acc);
  EXPECT_EQ((*acc)->Accessed, 4000000000u);
}

TEST_F(ModelsDb, PreloadersFetchTheRelatedRowInTheSameSelect) {
  auto pkgs = LocationsPackages
                  .Query({PreloaderRegistry.LocationsPackage.CurrentLocationLocationsLocation(
                              {PreloaderRegistry.LocationsLocation.SpaceLocationsSpace({})}),
                          PreloaderRegistry.LocationsPackage.OriginPipelineLocationsPipeline({nullptr}),
                          sql::OrderBy(LocationsPackages.Columns.ID.ToExpr())})
                  .All(ctx_, *pool_);
  ASSERT_TRUE(pkgs) << pkgs.error().message();
  ASSERT_EQ(pkgs->size(), 4u);
  LocationsPackage* one = (*pkgs)[0];
  ASSERT_NE(one->R.CurrentLocationLocationsLocation, nullptr);
  EXPECT_EQ(one->R.CurrentLocationLocationsLocation->UUID, "l-1");
  EXPECT_TRUE(one->R.CurrentLocationLocationsLocation->Description.IsNull());
  EXPECT_EQ(one->R.CurrentLocationLocationsLocation->R.CurrentLocationLocationsPackages, (LocationsPackageSlice{one}));
  // The nested preloader gave the location its space.
  ASSERT_NE(one->R.CurrentLocationLocationsLocation->R.SpaceLocationsSpace, nullptr);
  EXPECT_EQ(one->R.CurrentLocationLocationsLocation->R.SpaceLocationsSpace->UUID, "s-1");
  ASSERT_NE(one->R.OriginPipelineLocationsPipeline, nullptr);
  EXPECT_EQ(one->R.OriginPipelineLocationsPipeline->UUID, "p-1");
  // A NULL key: no related record and no error.
  EXPECT_EQ((*pkgs)[1]->R.OriginPipelineLocationsPipeline, nullptr);

  // The self-reference joins the table to itself under a second name.
  auto replicas = LocationsPackages.Query({PreloaderRegistry.LocationsPackage.ReplicatedPackage({}),
                                           SelectFilterRegistry.LocationsPackages.ID.EQ(2)})
                      .One(ctx_, *pool_);
  ASSERT_TRUE(replicas) << replicas.error().message();
  ASSERT_NE((*replicas)->R.ReplicatedPackage, nullptr);
  EXPECT_EQ((*replicas)->R.ReplicatedPackage->UUID, "pk-1");
}

TEST_F(ModelsDb, LoadersRunAfterTheSelect) {
  auto pkgs = LocationsPackages
                  .Query({ThenLoaderRegistry.LocationsPackage.PackageLocationsEvents({}),
                          ThenLoaderRegistry.LocationsPackage.OriginPipelineLocationsPipeline({}),
                          SelectFilterRegistry.LocationsPackages.ID.LTE(2),
                          sql::OrderBy(LocationsPackages.Columns.ID.ToExpr())})
                  .All(ctx_, *pool_);
  ASSERT_TRUE(pkgs) << pkgs.error().message();
  EXPECT_EQ((*pkgs)[0]->R.PackageLocationsEvents.size(), 2u);
  EXPECT_NE((*pkgs)[0]->R.OriginPipelineLocationsPipeline, nullptr);
  EXPECT_TRUE((*pkgs)[1]->R.PackageLocationsEvents.empty());

  // One row whose key is NULL: the no-rows condition of its load is no error.
  auto two = LocationsPackages.Query({ThenLoaderRegistry.LocationsPackage.OriginPipelineLocationsPipeline({}),
                                      SelectFilterRegistry.LocationsPackages.ID.EQ(2)})
                 .One(ctx_, *pool_);
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ((*two)->R.OriginPipelineLocationsPipeline, nullptr);

  // A loader as a preload option runs on the related records the preloader mapped.
  auto events = LocationsEvents
                    .Query({PreloaderRegistry.LocationsEvent.PackageLocationsPackage(
                        {ThenLoaderRegistry.LocationsPackage.PackageLocationsFiles({})})})
                    .All(ctx_, *pool_);
  ASSERT_TRUE(events) << events.error().message();
  LocationsPackage* pkg = (*events)[0]->R.PackageLocationsPackage;
  ASSERT_NE(pkg, nullptr);
  ASSERT_EQ(pkg->R.PackageLocationsFiles.size(), 1u);
  EXPECT_EQ(pkg->R.PackageLocationsFiles[0]->UUID, "f-1");

  // A failing loader ends the query with its error.
  auto wrong = LocationsEvents.Query({ThenLoaderRegistry.LocationsPackage.PackageLocationsFiles({})}).All(ctx_, *pool_);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "object models.LocationsEventSlice cannot load \"PackageLocationsFiles\"");
}

TEST_F(ModelsDb, OneToOneBothWays) {
  // A space and its row of a protocol table point at each other, never at a list.
  auto spaces = LocationsSpaces.Query({sql::OrderBy(LocationsSpaces.Columns.ID.ToExpr())}).All(ctx_, *pool_);
  ASSERT_TRUE(spaces);
  ASSERT_EQ(spaces->size(), 2u);
  LocationsSpace* plain = (*spaces)[0];
  LocationsSpace* s3space = (*spaces)[1];
  auto st = plain->LoadSpaceLocationsS3(ctx_, *pool_);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(sql::ErrNoRows()));
  ASSERT_TRUE(s3space->LoadSpaceLocationsS3(ctx_, *pool_));
  ASSERT_NE(s3space->R.SpaceLocationsS3, nullptr);
  EXPECT_EQ(s3space->R.SpaceLocationsS3->Bucket, "b");
  EXPECT_EQ(s3space->R.SpaceLocationsS3->R.SpaceLocationsSpace, s3space);

  // The list form from the protocol side: the first matching space, set both ways.
  auto rows = LocationsS3S.Query().All(ctx_, *pool_);
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->LoadSpaceLocationsSpace(ctx_, *pool_));
  LocationsSpace* loaded = (*rows)[0]->R.SpaceLocationsSpace;
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->UUID, "s-2");
  EXPECT_EQ(loaded->R.SpaceLocationsS3, (*rows)[0]);

  // The list form from the space side leaves a space without a row as it was.
  LocationsS3 marker;
  plain->R.SpaceLocationsS3 = &marker;
  ASSERT_TRUE(spaces->LoadSpaceLocationsS3(ctx_, *pool_));
  EXPECT_EQ(plain->R.SpaceLocationsS3, &marker);
  EXPECT_EQ(s3space->R.SpaceLocationsS3->R.SpaceLocationsSpace, s3space);

  // A user and its one API key.
  auto user = AuthUsers.Query().One(ctx_, *pool_);
  ASSERT_TRUE(user);
  ASSERT_TRUE((*user)->LoadUserTastypieApikey(ctx_, *pool_));
  ASSERT_NE((*user)->R.UserTastypieApikey, nullptr);
  EXPECT_EQ((*user)->R.UserTastypieApikey->R.UserAuthUser, *user);
}

TEST_F(ModelsDb, PreloaderRunsKeepNothingFromEarlierRuns) {
  // Events 1 and 2 both belong to package 1, which has the one file f-1.
  const Preloader package = PreloaderRegistry.LocationsEvent.PackageLocationsPackage(
      {ThenLoaderRegistry.LocationsPackage.PackageLocationsFiles({})});
  const auto both = LocationsEvents.Query({package, sql::OrderBy(LocationsEvents.Columns.ID.ToExpr())});
  const auto second = LocationsEvents.Query({package, SelectFilterRegistry.LocationsEvents.ID.EQ(2)});
  struct Case {
    const char* name;
    const sql::ViewQuery<locationsEventTable>* next;
    size_t events;
  } cases[] = {{"the same query again", &both, 2}, {"another query given the same preloader", &second, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // A run whose records are gone before the next run starts.
      sql::Store gone;
      sql::Context ctx(gone);
      ASSERT_TRUE(both.All(ctx, *pool_));
    }
    sql::Store kept_store;
    sql::Context kept_ctx(kept_store);
    testsupport::FakeExecutor kept_exec(*pool_);
    auto kept = both.All(kept_ctx, kept_exec);
    ASSERT_TRUE(kept) << kept.error().message();
    ASSERT_EQ(kept->size(), 2u);
    const LocationsFileSlice kept_files = (*kept)[0]->R.PackageLocationsPackage->R.PackageLocationsFiles;
    ASSERT_EQ(kept_files.size(), 1u);

    sql::Store store;
    sql::Context ctx(store);
    testsupport::FakeExecutor exec(*pool_);
    auto run = c.next->All(ctx, exec);
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_EQ(run->size(), c.events);
    std::vector<LocationsPackage*> mapped;
    for (auto* event : *run) mapped.push_back(event->R.PackageLocationsPackage);
    for (LocationsPackage* pkg : mapped) {
      ASSERT_NE(pkg, nullptr);
      ASSERT_EQ(pkg->R.PackageLocationsFiles.size(), 1u);
      LocationsFile* file = pkg->R.PackageLocationsFiles[0];
      EXPECT_NE(file, kept_files[0]);
      EXPECT_NE(std::find(mapped.begin(), mapped.end(), file->R.PackageLocationsPackage), mapped.end());
    }
    // The earlier run's records keep what their own run loaded.
    for (auto* event : *kept) EXPECT_EQ(event->R.PackageLocationsPackage->R.PackageLocationsFiles, kept_files);
    EXPECT_EQ(kept_files[0]->R.PackageLocationsPackage, (*kept)[1]->R.PackageLocationsPackage);
    // A run sends what the first run of its query sent: the select, then one
    // load for the packages this run mapped.
    if (c.next == &both) {
      EXPECT_EQ(exec.statements(), kept_exec.statements());
    }
    ASSERT_EQ(exec.statements().size(), 2u);
  }
}

TEST_F(ModelsDb, PreloadedSelectIsPreparedOnce) {
  auto prepared = [&]() -> int64_t {
    auto r = pool_->Query(ctx_, "SHOW SESSION STATUS LIKE 'Com_stmt_prepare'", {});
    EXPECT_TRUE(r && r->rows.size() == 1) << (r ? "" : r.error().message());
    if (!r || r->rows.size() != 1) return -1;
    const auto* text = std::get_if<std::string>(&r->rows[0][1]);
    return text == nullptr ? -1 : std::stoll(*text);
  };
  // Each lookup builds its query anew, as a caller would.
  auto lookup = [&] {
    auto pkgs = LocationsPackages
                    .Query({PreloaderRegistry.LocationsPackage.CurrentLocationLocationsLocation(
                                {PreloaderRegistry.LocationsLocation.SpaceLocationsSpace({})}),
                            PreloaderRegistry.LocationsPackage.ReplicatedPackage({}),
                            SelectFilterRegistry.LocationsPackages.ID.EQ(2)})
                    .All(ctx_, *pool_);
    ASSERT_TRUE(pkgs) << pkgs.error().message();
    ASSERT_EQ(pkgs->size(), 1u);
    ASSERT_NE((*pkgs)[0]->R.ReplicatedPackage, nullptr);
    EXPECT_EQ((*pkgs)[0]->R.ReplicatedPackage->UUID, "pk-1");
  };
  lookup();
  const int64_t before = prepared();  // counts the status statement too, once
  ASSERT_GE(before, 0);
  for (int i = 0; i < 3; ++i) lookup();
  EXPECT_EQ(prepared(), before);
}

TEST_F(ModelsDb, PreloadersNestAsDeepAsTheServerJoins) {
  // The server joins at most 61 tables: the select's own and 60 levels.
  constexpr int kDepth = 60;
  Preloader chain = PreloaderRegistry.LocationsPackage.ReplicatedPackage({});
  for (int k = 1; k < kDepth; ++k) chain = PreloaderRegistry.LocationsPackage.ReplicatedPackage({chain});
  auto pkgs = LocationsPackages.Query({chain, sql::OrderBy(LocationsPackages.Columns.ID.ToExpr())}).All(ctx_, *pool_);
  ASSERT_TRUE(pkgs) << pkgs.error().message();
  ASSERT_EQ(pkgs->size(), 4u);
  // Package 3 is its own replica: every level is a record of its own.
  LocationsPackage* at = (*pkgs)[2];
  for (int k = 1; k <= kDepth; ++k) {
    LocationsPackage* next = at->R.ReplicatedPackage;
    ASSERT_NE(next, nullptr) << "level " << k;
    EXPECT_EQ(next->UUID, "pk-3");
    EXPECT_NE(next, at);
    at = next;
  }
  EXPECT_EQ(at->R.ReplicatedPackage, nullptr);
  // Package 2 is a replica of package 1, which is none.
  ASSERT_NE((*pkgs)[1]->R.ReplicatedPackage, nullptr);
  EXPECT_EQ((*pkgs)[1]->R.ReplicatedPackage->UUID, "pk-1");
  EXPECT_EQ((*pkgs)[1]->R.ReplicatedPackage->R.ReplicatedPackage, nullptr);
  EXPECT_EQ((*pkgs)[0]->R.ReplicatedPackage, nullptr);
}

TEST_F(ModelsDb, FailedLoaderErrorCarriesWhatTheRunRead) {
  const auto by_id = sql::OrderBy(LocationsEvents.Columns.ID.ToExpr());
  const auto bad_filter = sql::WhereMod<sql::SelectQuery>(sql::Raw("no_such_column = 1"));
  const Loader misfit = ThenLoaderRegistry.LocationsPackage.PackageLocationsFiles({});  // events have no files
  const Loader refused = ThenLoaderRegistry.LocationsEvent.PackageLocationsPackage({bad_filter});
  const Loader pipeline = ThenLoaderRegistry.LocationsEvent.PipelineLocationsPipeline({});
  struct Case {
    const char* name;
    sql::Mods<sql::SelectQuery> mods;
    std::string error;  // a part of the error's text, in both forms
    bool carries;
  } cases[] = {
      {"a loader given records it cannot load", {misfit, by_id}, "cannot load \"PackageLocationsFiles\"", true},
      {"a loader whose query fails", {refused, by_id}, "Unknown column 'no_such_column'", true},
      {"the first of two loaders fails", {misfit, pipeline, by_id}, "cannot load \"PackageLocationsFiles\"", true},
      {"a loader given to a preloader",
       {PreloaderRegistry.LocationsEvent.PackageLocationsPackage({pipeline}), by_id},
       "cannot load \"PipelineLocationsPipeline\"",
       true},
      {"the statement fails", {bad_filter, misfit}, "Unknown column 'no_such_column'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto all = LocationsEvents.Query(c.mods).All(ctx_, *pool_);
    ASSERT_FALSE(all);
    EXPECT_NE(all.error().message().find(c.error), std::string::npos) << all.error().message();
    const LocationsEventSlice* read = all.error().Value<LocationsEventSlice>();
    auto one = LocationsEvents.Query(c.mods).One(ctx_, *pool_);
    ASSERT_FALSE(one);
    EXPECT_NE(one.error().message().find(c.error), std::string::npos) << one.error().message();
    LocationsEvent* const* first = one.error().Value<LocationsEvent*>();
    if (!c.carries) {
      EXPECT_EQ(read, nullptr);
      EXPECT_EQ(first, nullptr);
      continue;
    }
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0]->ID, 1);
    EXPECT_EQ((*read)[1]->EventReason, "r2");
    // A loader after the failing one did not run.
    EXPECT_EQ((*read)[0]->R.PipelineLocationsPipeline, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ((*first)->ID, 1);
    EXPECT_EQ(one.error().Value<LocationsEventSlice>(), nullptr);
  }

  // A one-row run that finds no row carries nothing.
  auto none = LocationsEvents.Query({SelectFilterRegistry.LocationsEvents.ID.EQ(99), misfit}).One(ctx_, *pool_);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(sql::ErrNoRows()));
  EXPECT_EQ(none.error().Value<LocationsEvent*>(), nullptr);
}

}  // namespace
}  // namespace models
