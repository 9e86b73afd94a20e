// The data-model package against a real MariaDB loaded with the generated
// DDL: setters inserting real rows, preloaders joining the related row into
// the select, and loaders running after it. The server comes from
// KORRIN_TEST_MYSQL_PORT (see scripts/with-mariadb); the archive is in
// models_db_fixture.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "database/tessel/models/models_db_fixture.h"
#include "database/tessel/models/package.h"
#include "tests/support/fake_executor.h"

namespace models {
namespace {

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
