// The data-model package without a database: start-up values, filter
// registries, columns views, setter rows, after-query hooks, navigation
// queries and Preload.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "database/tessel/models/package.h"
#include "database/tessel/models/pattern.h"
#include "tests/support/fake_executor.h"

namespace models {
namespace {

using sql::Any;
using sql::AnyOf;

std::vector<std::string> Names(const std::vector<std::vector<size_t>>& keys, const auto& columns) {
  std::vector<std::string> out;
  for (const auto& key : keys) {
    std::string s;
    for (size_t p : key) s += (s.empty() ? "" : ",") + std::string(columns[p].name);
    out.push_back(s);
  }
  return out;
}

template <class Q>
sql::Writer Written(const Q& q) {
  sql::Writer w;
  q.Write(w);
  return w;
}

const char kPackageColumns[] =
    "`locations_package`.`id` AS `id`, `locations_package`.`uuid` AS `uuid`, "
    "`locations_package`.`current_path` AS `current_path`, `locations_package`.`pointer_file_path` AS "
    "`pointer_file_path`, `locations_package`.`size` AS `size`, `locations_package`.`package_type` AS "
    "`package_type`, `locations_package`.`status` AS `status`, `locations_package`.`current_location_id` AS "
    "`current_location_id`, `locations_package`.`origin_pipeline_id` AS `origin_pipeline_id`, "
    "`locations_package`.`pointer_file_location_id` AS `pointer_file_location_id`, "
    "`locations_package`.`misc_attributes` AS `misc_attributes`, `locations_package`.`description` AS "
    "`description`, `locations_package`.`encryption_key_fingerprint` AS `encryption_key_fingerprint`, "
    "`locations_package`.`replicated_package_id` AS `replicated_package_id`, `locations_package`.`stored_date` "
    "AS `stored_date`, `locations_package`.`checksum` AS `checksum`, `locations_package`.`checksum_algorithm` AS "
    "`checksum_algorithm`";

// ---------------------------------------------------------------- start-up

TEST(Startup, TableViewsCarryNameAliasAndKeys) {
  struct Case {
    std::string name, alias;
    std::vector<std::string> keys;
    std::optional<size_t> auto_increment;
  };
  const Case got[] = {
      {LocationsPackages.Name, LocationsPackages.Columns.Alias(),
       Names(LocationsPackages.UniqueKeys, locationsPackageTable::kColumns), LocationsPackages.AutoIncrement},
      {DjangoSessions.Name, DjangoSessions.Columns.Alias(),
       Names(DjangoSessions.UniqueKeys, djangoSessionTable::kColumns), DjangoSessions.AutoIncrement},
      {DjangoAdminLogs.Name, DjangoAdminLogs.Columns.Alias(),
       Names(DjangoAdminLogs.UniqueKeys, djangoAdminLogTable::kColumns), DjangoAdminLogs.AutoIncrement},
      {LocationsLocationReplicators.Name, LocationsLocationReplicators.Columns.Alias(),
       Names(LocationsLocationReplicators.UniqueKeys, locationsLocationReplicatorTable::kColumns),
       LocationsLocationReplicators.AutoIncrement},
  };
  const Case want[] = {
      {"locations_package", "locations_package", {"id", "uuid"}, 0},
      {"django_session", "django_session", {"session_key"}, std::nullopt},
      {"django_admin_log", "django_admin_log", {"id"}, 0},
      {"locations_location_replicators", "locations_location_replicators", {"id", "from_location_id,to_location_id"}, 0},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].alias, want[i].alias);
    EXPECT_EQ(got[i].keys, want[i].keys);
    EXPECT_EQ(got[i].auto_increment, want[i].auto_increment) << want[i].name;
  }
  EXPECT_EQ(LocationsNFS.Name, "locations_nfs");
  EXPECT_EQ(LocationsS3S.Name, "locations_s3");
  EXPECT_EQ(TastypieApiaccesses.Name, "tastypie_apiaccess");
  EXPECT_EQ(LocationsPackages.PrimaryKey, std::vector<size_t>{0});
}

TEST(Startup, FilterRegistryUsesTheRegisteredColumns) {
  EXPECT_EQ(SelectFilterRegistry.LocationsPackages.CurrentPath.column(), LocationsPackages.Columns.CurrentPath);
  EXPECT_EQ(UpdateFilterRegistry.LocationsPackages.CurrentPath.column(), LocationsPackages.Columns.CurrentPath);
  EXPECT_EQ(ConflictFilterRegistry.LocationsPackages.CurrentPath.column().alias, "locations_package");
  EXPECT_EQ(SelectFilterRegistry.LocationsLocalfilesystems.SpaceID.column().alias, "locations_localfilesystem");
}

// ---------------------------------------------------------------- filters

template <class W>
concept NullTesting = requires(const W& w) { w.IsNull(); };

TEST(Filters, LikeOnThePackagePath) {
  auto q = LocationsPackages.Query({SelectFilterRegistry.LocationsPackages.CurrentPath.Like("%abc%")});
  const sql::Writer w = q.Build();
  EXPECT_EQ(w.sql, std::string("SELECT \n") + kPackageColumns +
                       "\nFROM `locations_package` AS `locations_package`"
                       "\nWHERE `locations_package`.`current_path` LIKE ?\n");
  ASSERT_EQ(w.args.size(), 1u);
  EXPECT_EQ(std::get<std::string>(w.args[0]), "%abc%");

  const sql::Writer empty = LocationsPackages.Query({SelectFilterRegistry.LocationsPackages.CurrentPath.Like("")}).Build();
  ASSERT_EQ(empty.args.size(), 1u);
  EXPECT_EQ(std::get<std::string>(empty.args[0]), "");
}

// The select of each package-side table, with its columns in the order of
// the schema sheets.
TEST(Filters, SelectTextOfThePackageSideTables) {
  auto expected = [](std::string table, std::vector<std::string> columns, std::string where) {
    std::string list;
    for (const auto& c : columns) {
      list += (list.empty() ? "" : ", ") + ("`" + table + "`.`" + c + "` AS `" + c + "`");
    }
    return "SELECT \n" + list + "\nFROM `" + table + "` AS `" + table + "`\nWHERE `" + table + "`." + where + "\n";
  };
  const auto& f = SelectFilterRegistry;
  struct Case {
    std::string got, want;
  } cases[] = {
      {LocationsEvents.Query({f.LocationsEvents.PackageID.EQ("p")}).Build().sql,
       expected("locations_event",
                {"id", "event_type", "event_reason", "user_id", "user_email", "status", "status_reason",
                 "status_time", "store_data", "admin_id_id", "package_id", "pipeline_id"},
                "`package_id` = ?")},
      {LocationsFiles.Query({f.LocationsFiles.PackageID.IsNull()}).Build().sql,
       expected("locations_file",
                {"id", "uuid", "name", "source_id", "checksum", "stored", "accessionid", "origin", "package_id",
                 "source_package"},
                "`package_id` IS NULL")},
      {LocationsFixitylogs.Query({f.LocationsFixitylogs.Success.EQ(true)}).Build().sql,
       expected("locations_fixitylog", {"id", "success", "error_details", "datetime_reported", "package_id"},
                "`success` = ?")},
      {LocationsPackageRelatedPackages.Query({f.LocationsPackageRelatedPackages.FromPackageID.In({1, 2})}).Build().sql,
       expected("locations_package_related_packages", {"id", "from_package_id", "to_package_id"},
                "`from_package_id` IN (?, ?)")},
      {LocationsPackagedownloadtasks.Query({f.LocationsPackagedownloadtasks.DownloadCompletionTime.IsNotNull()})
           .Build()
           .sql,
       expected("locations_packagedownloadtask",
                {"id", "uuid", "downloads_attempted", "downloads_completed", "download_completion_time",
                 "package_id"},
                "`download_completion_time` IS NOT NULL")},
      {LocationsPackagedownloadtaskfiles.Query({f.LocationsPackagedownloadtaskfiles.TaskID.NE("t")}).Build().sql,
       expected("locations_packagedownloadtaskfile", {"id", "uuid", "filename", "url", "completed", "failed", "task_id"},
                "`task_id` <> ?")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Filters, SeveralFiltersJoinInOrder) {
  const auto& where = SelectFilterRegistry.LocationsPackages;
  const sql::Writer w = LocationsPackages.Query({where.Status.EQ("UPLOADED"), where.Size.GT(10)}).Build();
  EXPECT_TRUE(w.sql.ends_with(
      "\nWHERE `locations_package`.`status` = ? AND `locations_package`.`size` > ?\n"))
      << w.sql;
  ASSERT_EQ(w.args.size(), 2u);
  EXPECT_EQ(std::get<int64_t>(w.args[1]), 10);
}

TEST(Filters, BuilderKindsFollowTheRecord) {
  using W = locationsPackageWhere<sql::SelectQuery>;
  static_assert(locationsPackageTable::kColumns.size() == 17);
  static_assert(locationsLocalfilesystemTable::kColumns.size() == 2);
  static_assert(!NullTesting<decltype(W::ID)> && !NullTesting<decltype(W::CurrentPath)> &&
                !NullTesting<decltype(W::CurrentLocationID)>);
  static_assert(NullTesting<decltype(W::PointerFilePath)> && NullTesting<decltype(W::StoredDate)> &&
                NullTesting<decltype(W::ChecksumAlgorithm)>);
  static_assert(std::is_same_v<decltype(locationsAsyncWhere<sql::SelectQuery>::Result),
                               sql::WhereNullCol<sql::SelectQuery, values::Bytes>>);
  const sql::Writer w =
      LocationsPackages.Query({SelectFilterRegistry.LocationsPackages.ReplicatedPackageID.IsNull()}).Build();
  EXPECT_TRUE(w.sql.ends_with("WHERE `locations_package`.`replicated_package_id` IS NULL\n")) << w.sql;
}

// ---------------------------------------------------------------- columns views

TEST(ColumnsView, AliasQualifiesExpressionsButNotTheList) {
  const auto x = buildLocationsPackageColumns("x");
  EXPECT_EQ(x.CurrentPath.ToExpr().Build().sql, "`x`.`current_path`");
  EXPECT_EQ(x.ColumnList.ToExpr().Build().sql, kPackageColumns);
  EXPECT_EQ(x.Alias(), "x");

  const auto bare = buildLocationsPackageColumns("");
  EXPECT_EQ(bare.ID.ToExpr().Build().sql, "`id`");

  EXPECT_EQ(buildLocationsPackageColumns("a").AliasedAs("b"), buildLocationsPackageColumns("b"));
  EXPECT_EQ(buildDjangoSiteColumns("s").AliasedAs("t"), buildDjangoSiteColumns("t"));
  EXPECT_EQ(buildLocationsPackageColumns("a"), buildLocationsPackageColumns("a"));
  EXPECT_NE(buildLocationsPackageColumns("a"), buildLocationsPackageColumns("b"));
}

// ---------------------------------------------------------------- setters

template <class View, class... Setters>
sql::Writer InsertOf(const View& view, const Setters&... setters) {
  return view.Insert({sql::Mod<sql::InsertQuery>(setters)...}).Build();
}

std::string Row(const sql::Writer& w) { return w.sql.substr(w.sql.find("VALUES ") + 7); }

TEST(Setter, RowsFollowTheFieldStates) {
  LocationsPackageSetter none;
  sql::Writer w = InsertOf(LocationsPackages, none);
  EXPECT_EQ(Row(w),
            "(DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, "
            "DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT)\n");
  EXPECT_TRUE(w.args.empty());
  EXPECT_TRUE(w.sql.starts_with("INSERT INTO `locations_package` (`id`, `uuid`, `current_path`, "));

  LocationsPackageSetter two;
  two.UUID = "u-1";
  two.CurrentPath = "/p";
  w = InsertOf(LocationsPackages, two);
  EXPECT_EQ(Row(w),
            "(DEFAULT, ?, ?, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, "
            "DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT)\n");
  ASSERT_EQ(w.args.size(), 2u);
  EXPECT_EQ(std::get<std::string>(w.args[0]), "u-1");
  EXPECT_EQ(std::get<std::string>(w.args[1]), "/p");

  LocationsFixitylogSetter fix;
  fix.Success.SetNull();
  w = InsertOf(LocationsFixitylogs, fix);
  EXPECT_EQ(Row(w), "(DEFAULT, ?, DEFAULT, DEFAULT, DEFAULT)\n");
  ASSERT_EQ(w.args.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(w.args[0]));
  fix.Success = false;
  fix.ID = 7;
  w = InsertOf(LocationsFixitylogs, fix);
  EXPECT_EQ(Row(w), "(?, ?, DEFAULT, DEFAULT, DEFAULT)\n");
  EXPECT_EQ(std::get<int32_t>(w.args[0]), 7);
  EXPECT_EQ(std::get<bool>(w.args[1]), false);

  LocationsEventSetter ev;
  ev.UserID = 4000000000u;
  w = InsertOf(LocationsEvents, ev);
  ASSERT_EQ(w.args.size(), 1u);
  EXPECT_EQ(std::get<uint32_t>(w.args[0]), 4000000000u);

  LocationsPackagedownloadtaskfileSetter file;
  file.Completed = true;
  file.Failed = false;
  w = InsertOf(LocationsPackagedownloadtaskfiles, file);
  EXPECT_EQ(Row(w), "(DEFAULT, DEFAULT, DEFAULT, DEFAULT, ?, ?, DEFAULT)\n");
  EXPECT_EQ(std::get<bool>(w.args[0]), true);
}

TEST(Setter, RowsReadTheSetterWhenWrittenAndKeepApplyOrder) {
  LocationsPackageRelatedPackageSetter a, b;
  a.FromPackageID = 1;
  b.ToPackageID = 2;
  auto q = LocationsPackageRelatedPackages.Insert({a, b, a});
  a.FromPackageID = 9;  // read when written, not when applied
  const sql::Writer w = q.Build();
  EXPECT_EQ(Row(w), "(DEFAULT, ?, DEFAULT), (DEFAULT, DEFAULT, ?), (DEFAULT, ?, DEFAULT)\n");
  EXPECT_EQ(std::get<int32_t>(w.args[0]), 9);
  EXPECT_EQ(std::get<int32_t>(w.args[1]), 2);
  EXPECT_EQ(q.Expression().hooks.size(), 3u);
}

TEST(SetterDeathTest, NullableFieldInNoStateStops) {
  LocationsPackagedownloadtaskSetter s;
  s.DownloadCompletionTime.ForceStateForTesting(9);
  EXPECT_DEATH((void)InsertOf(LocationsPackagedownloadtasks, s), "no value present");
}

// ---------------------------------------------------------------- after-query hooks

// Counts hook calls and records the list each hook saw; removes its hooks
// when done, since the views are shared by every test.
class HookProbe {
 public:
  HookProbe() {
    auto record = [this](sql::Context c, sql::Executor&, LocationsPackageSlice& l) -> core::Result<sql::Context> {
      seen.push_back(l);
      return c;
    };
    LocationsPackages.AfterSelectHooks.Add(record);
    LocationsPackages.AfterInsertHooks.Add(record);
    LocationsPackages.AfterUpdateHooks.Add(record);
    LocationsPackages.AfterDeleteHooks.Add(record);
  }
  ~HookProbe() {
    LocationsPackages.AfterSelectHooks.clear();
    LocationsPackages.AfterInsertHooks.clear();
    LocationsPackages.AfterUpdateHooks.clear();
    LocationsPackages.AfterDeleteHooks.clear();
  }
  std::vector<LocationsPackageSlice> seen;
};

// An executor that must never be used: every statement fails, and the test
// checks at its end that none came.
testsupport::FakeExecutor NoExecutor() {
  testsupport::FakeExecutor exec;
  exec.FailOn("", "no statement expected");
  return exec;
}

TEST(AfterQueryHook, KindChoosesTheHookList) {
  sql::Store store;
  sql::Context ctx(store);
  testsupport::FakeExecutor exec = NoExecutor();
  LocationsPackage p;
  LocationsPackageSlice list{&p, nullptr, &p};
  {
    HookProbe probe;
    for (int kind : {0, 5, -1}) {
      EXPECT_TRUE(p.AfterQueryHook(ctx, exec, kind));
      EXPECT_TRUE(list.AfterQueryHook(ctx, exec, kind));
    }
    EXPECT_TRUE(probe.seen.empty());
    for (int kind : {1, 2, 3, 4}) EXPECT_TRUE(p.AfterQueryHook(ctx, exec, kind));
    ASSERT_EQ(probe.seen.size(), 4u);
    EXPECT_EQ(probe.seen[0], (LocationsPackageSlice{&p}));
    EXPECT_TRUE(list.AfterQueryHook(ctx, exec, 1));
    EXPECT_EQ(probe.seen.back(), list);

    ctx.skip_model_hooks = true;
    EXPECT_TRUE(list.AfterQueryHook(ctx, exec, 1));
    EXPECT_EQ(probe.seen.size(), 5u);
  }
  // With no hook registered every kind is fine.
  ctx.skip_model_hooks = false;
  for (int kind = 0; kind <= 5; ++kind) EXPECT_TRUE(list.AfterQueryHook(ctx, exec, kind));
  EXPECT_TRUE(exec.statements().empty());
}

TEST(AfterQueryHook, HookErrorComesBackUnchanged) {
  sql::Store store;
  sql::Context ctx(store);
  testsupport::FakeExecutor exec = NoExecutor();
  const core::Error boom = core::Error::New("boom");
  LocationsEvents.AfterSelectHooks.Add(
      [&](sql::Context, sql::Executor&, LocationsEventSlice&) -> core::Result<sql::Context> { return core::Fail(boom); });
  LocationsEvent e;
  auto st = e.AfterQueryHook(ctx, exec, 1);
  LocationsEvents.AfterSelectHooks.clear();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(boom));
  EXPECT_TRUE(exec.statements().empty());
}

// ---------------------------------------------------------------- navigation

std::string WhereOf(const sql::Writer& w) { return w.sql.substr(w.sql.find("\nWHERE ") + 1); }

TEST(Navigation, RecordFormFiltersOnTheRelatedKey) {
  LocationsPackage p;
  p.ID = 7;
  p.UUID = "u-7";
  sql::Writer w = p.PackageLocationsEvents().Build();
  EXPECT_TRUE(w.sql.starts_with("SELECT \n`locations_event`.`id` AS `id`"));
  EXPECT_TRUE(w.sql.find("\nFROM `locations_event` AS `locations_event`\n") != std::string::npos);
  EXPECT_EQ(WhereOf(w), "WHERE `locations_event`.`package_id` = ?\n");
  ASSERT_EQ(w.args.size(), 1u);
  EXPECT_EQ(std::get<std::string>(w.args[0]), "u-7");

  w = p.PackageLocationsFiles().Build();
  EXPECT_EQ(WhereOf(w), "WHERE `locations_file`.`package_id` = ?\n");
  EXPECT_EQ(std::get<int32_t>(w.args[0]), 7);

  // A null key binds NULL.
  w = p.ReplicatedPackage().Build();
  EXPECT_EQ(WhereOf(w), "WHERE `locations_package`.`uuid` = ?\n");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(w.args[0]));
  w = p.ReverseReplicatedPackages().Build();
  EXPECT_EQ(WhereOf(w), "WHERE `locations_package`.`replicated_package_id` = ?\n");

  LocationsFile f;
  f.PackageID = 7;
  w = f.PackageLocationsPackage().Build();
  EXPECT_EQ(WhereOf(w), "WHERE `locations_package`.`id` = ?\n");
  EXPECT_EQ(std::get<int32_t>(w.args[0]), 7);
}

TEST(Navigation, ListFormOneGroupARecord) {
  LocationsPackage a, b;
  a.UUID = "a";
  b.UUID = "b";
  LocationsPackageSlice list{&a, nullptr, &b, &a};
  sql::Writer w = list.PackageLocationsEvents().Build();
  EXPECT_EQ(WhereOf(w), "WHERE (`locations_event`.`package_id`) IN ((?), (?), (?))\n");
  ASSERT_EQ(w.args.size(), 3u);
  EXPECT_EQ(std::get<std::string>(w.args[0]), "a");
  EXPECT_EQ(std::get<std::string>(w.args[1]), "b");
  EXPECT_EQ(std::get<std::string>(w.args[2]), "a");

  for (const LocationsPackageSlice& nothing : {LocationsPackageSlice{}, LocationsPackageSlice{nullptr, nullptr}}) {
    SCOPED_TRACE("records: " + std::to_string(nothing.size()));
    w = nothing.PackageLocationsEvents().Build();
    EXPECT_EQ(WhereOf(w), "WHERE (`locations_event`.`package_id`) IN (NULL)\n");
    EXPECT_TRUE(w.args.empty());
  }
}

TEST(Navigation, CallerModifiersComeFirstAndNothingChanges) {
  LocationsPackage p;
  p.UUID = "u";
  LocationsEvent held;
  p.R.PackageLocationsEvents = {&held};
  const sql::Writer w =
      p.PackageLocationsEvents({SelectFilterRegistry.LocationsEvents.Status.EQ("done"), sql::Limit(2)}).Build();
  EXPECT_EQ(WhereOf(w), "WHERE `locations_event`.`status` = ? AND `locations_event`.`package_id` = ?\nLIMIT 2\n");
  EXPECT_EQ(std::get<std::string>(w.args[0]), "done");
  EXPECT_EQ(p.R.PackageLocationsEvents, (LocationsEventSlice{&held}));
}

// ---------------------------------------------------------------- preload

TEST(Preload, NamesAndTypesMustFit) {
  LocationsPackage p;
  LocationsLocation loc;
  LocationsEventSlice events{nullptr};
  p.R.PackageLocationsEvents = events;

  struct Case {
    std::string name;
    Any value;
    std::string error;
  } cases[] = {
      {"packageLocationsEvents", AnyOf<locationsEventTable>(LocationsEventSlice{}),
       "locationsPackage has no relationship \"packageLocationsEvents\""},
      {"PackageLocationsEvents", AnyOf<locationsFileTable>(LocationsFileSlice{}),
       "locationsPackage cannot load models.LocationsFileSlice as \"PackageLocationsEvents\""},
      {"CurrentLocationLocationsLocation", Any(),
       "locationsPackage cannot load <nil> as \"CurrentLocationLocationsLocation\""},
      {"CurrentLocationLocationsLocation", AnyOf<locationsLocationTable>(LocationsLocationSlice{}),
       "locationsPackage cannot load models.LocationsLocationSlice as \"CurrentLocationLocationsLocation\""},
      {"OriginPipelineLocationsPipeline", AnyOf<locationsLocationTable>(&loc),
       "locationsPackage cannot load *models.LocationsLocation as \"OriginPipelineLocationsPipeline\""},
      {"Quote\"d", Any(), "locationsPackage has no relationship \"Quote\\\"d\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto st = p.Preload(c.name, c.value);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.error);
  }
  EXPECT_EQ(p.R.PackageLocationsEvents, events);  // unchanged by the failures
  EXPECT_EQ(p.R.CurrentLocationLocationsLocation, nullptr);

  // A null record does nothing, whatever it is handed.
  EXPECT_TRUE(Preload(static_cast<LocationsPackage*>(nullptr), "NoSuchRelationship", Any()));
  EXPECT_TRUE(Preload(static_cast<LocationsPackage*>(nullptr), "PackageLocationsEvents", Any()));
}

TEST(Preload, ToOneStoresAndSetsTheInverse) {
  LocationsPackage p;
  LocationsLocation loc;
  LocationsPackage other;
  loc.R.CurrentLocationLocationsPackages = {&other, &other};
  ASSERT_TRUE(p.Preload("CurrentLocationLocationsLocation", AnyOf<locationsLocationTable>(&loc)));
  EXPECT_EQ(p.R.CurrentLocationLocationsLocation, &loc);
  EXPECT_EQ(loc.R.CurrentLocationLocationsPackages, (LocationsPackageSlice{&p}));
  EXPECT_TRUE(loc.R.PointerFileLocationLocationsPackages.empty());

  // A typed null reference empties the field and sets nothing.
  ASSERT_TRUE(p.Preload("CurrentLocationLocationsLocation", AnyOf<locationsLocationTable>(nullptr)));
  EXPECT_EQ(p.R.CurrentLocationLocationsLocation, nullptr);
  EXPECT_EQ(loc.R.CurrentLocationLocationsPackages, (LocationsPackageSlice{&p}));

  // The self-reference: the replicated package lists the replica.
  LocationsPackage original;
  ASSERT_TRUE(p.Preload("ReplicatedPackage", AnyOf<locationsPackageTable>(&original)));
  EXPECT_EQ(original.R.ReverseReplicatedPackages, (LocationsPackageSlice{&p}));

  // To-one on both ends: a space and its protocol row.
  LocationsSpace space;
  LocationsS3 s3;
  ASSERT_TRUE(s3.Preload("SpaceLocationsSpace", AnyOf<locationsSpaceTable>(&space)));
  EXPECT_EQ(space.R.SpaceLocationsS3, &s3);
}

TEST(Preload, ToManyStoresTheListAsItComes) {
  LocationsPackage p;
  LocationsPackage r1, r2;
  LocationsPackageSlice replicas{&r1, nullptr, &r2};
  ASSERT_TRUE(p.Preload("ReverseReplicatedPackages", AnyOf<locationsPackageTable>(replicas)));
  EXPECT_EQ(p.R.ReverseReplicatedPackages, replicas);
  EXPECT_EQ(r1.R.ReplicatedPackage, &p);
  EXPECT_EQ(r2.R.ReplicatedPackage, &p);

  LocationsLocation loc;
  LocationsLocationReplicator link;
  ASSERT_TRUE(loc.Preload("FromLocationLocationsLocationReplicators",
                          AnyOf<locationsLocationReplicatorTable>(LocationsLocationReplicatorSlice{&link})));
  EXPECT_EQ(link.R.FromLocationLocationsLocation, &loc);
  EXPECT_EQ(link.R.ToLocationLocationsLocation, nullptr);

  LocationsPackagedownloadtask task;
  LocationsPackagedownloadtaskfile file;
  auto st = task.Preload("UUIDLocationsPackagedownloadtaskfiles", AnyOf<locationsPackagedownloadtaskfileTable>(&file));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "locationsPackagedownloadtask cannot load *models.LocationsPackagedownloadtaskfile as "
            "\"UUIDLocationsPackagedownloadtaskfiles\"");
  EXPECT_EQ(file.R.TaskLocationsPackagedownloadtask, nullptr);
}

}  // namespace
}  // namespace models

namespace models {
namespace {

// ---------------------------------------------------------------- join registries

std::string FromOn(const sql::Writer& w) {
  const size_t from = w.sql.find("\nFROM ");
  return w.sql.substr(from + 1);
}

TEST(Joins, EntryJoinsTheRelatedTableOnBothKeys) {
  const auto& inner = SelectJoinRegistry.LocationsPackages.InnerJoin;
  EXPECT_EQ(inner.typ, "INNER JOIN");
  EXPECT_EQ(SelectJoinRegistry.LocationsPackages.LeftJoin.typ, "LEFT JOIN");
  EXPECT_EQ(SelectJoinRegistry.LocationsPackages.RightJoin.typ, "RIGHT JOIN");
  const sql::Writer w = LocationsPackages.Query({inner.CurrentLocationLocationsLocation}).Build();
  EXPECT_EQ(FromOn(w),
            "FROM `locations_package` AS `locations_package`\n"
            "INNER JOIN `locations_location` AS `locations_location` ON "
            "(`locations_location`.`uuid` = `locations_package`.`current_location_id`)\n");

  struct Case {
    sql::Mod<sql::SelectQuery> entry;
    std::string join;
  } cases[] = {
      {SelectJoinRegistry.TastypieApikeys.LeftJoin.UserAuthUser,
       "LEFT JOIN `auth_user` AS `auth_user` ON (`auth_user`.`id` = `tastypie_apikey`.`user_id`)"},
      {SelectJoinRegistry.LocationsSpaces.RightJoin.SpaceLocationsS3,
       "RIGHT JOIN `locations_s3` AS `locations_s3` ON (`locations_s3`.`space_id` = `locations_space`.`uuid`)"},
      {SelectJoinRegistry.LocationsPackages.InnerJoin.ReverseReplicatedPackages,
       "INNER JOIN `locations_package` AS `locations_package` ON "
       "(`locations_package`.`replicated_package_id` = `locations_package`.`uuid`)"},
      {SelectJoinRegistry.LocationsFiles.InnerJoin.PackageLocationsPackage,
       "INNER JOIN `locations_package` AS `locations_package` ON "
       "(`locations_package`.`id` = `locations_file`.`package_id`)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.join);
    sql::SelectQuery q;
    c.entry(q);
    ASSERT_EQ(q.joins.size(), 1u);
    sql::Writer jw;
    q.joins[0].Write(jw);
    EXPECT_EQ(jw.sql, c.join);
  }
}

TEST(Joins, EntriesAreReusableAndBuildAnew) {
  const auto& entry = SelectJoinRegistry.LocationsPackages.LeftJoin.PointerFileLocationLocationsLocation;
  sql::SelectQuery q;
  entry.Apply(q);
  entry.Apply(q);
  ASSERT_EQ(q.joins.size(), 2u);
  EXPECT_EQ(q.joins[0].table.Build().sql, q.joins[1].table.Build().sql);
  EXPECT_EQ(entry.c, LocationsLocations.Columns);

  // A view for another alias names that alias; the owner side keeps its table.
  sql::SelectQuery other;
  entry.f(LocationsLocations.Columns.AliasedAs("loc"))(other);
  sql::Writer w;
  other.joins[0].Write(w);
  EXPECT_EQ(w.sql, "LEFT JOIN `locations_location` AS `loc` ON "
                   "(`loc`.`uuid` = `locations_package`.`pointer_file_location_id`)");
}

TEST(Joins, UpdateAndDeleteQueries) {
  sql::UpdateQuery up;
  up.table = sql::Binary(sql::Quote({"locations_package"}), "AS", sql::Quote({"locations_package"}));
  up.set.push_back(sql::Binary(sql::Quote({"status"}), "=", sql::Arg("DELETED")));
  UpdateJoinRegistry.LocationsPackages.InnerJoin.CurrentLocationLocationsLocation.Apply(up);
  sql::Writer w;
  up.Write(w);
  EXPECT_EQ(w.sql,
            "UPDATE `locations_package` AS `locations_package`\n"
            "INNER JOIN `locations_location` AS `locations_location` ON "
            "(`locations_location`.`uuid` = `locations_package`.`current_location_id`) SET\n`status` = ?\n");

  // A delete writes its joins after its USING table.
  auto del = LocationsPackages.Delete({sql::Using(sql::Binary(sql::Quote({"locations_package"}), "AS",
                                                              sql::Quote({"locations_package"}))),
                                       DeleteJoinRegistry.LocationsPackages.InnerJoin.CurrentLocationLocationsLocation});
  auto dw = del.Build();
  ASSERT_TRUE(dw) << dw.error().message();
  EXPECT_EQ(dw->sql,
            "DELETE FROM `locations_package`\n"
            "USING `locations_package` AS `locations_package`\n"
            "INNER JOIN `locations_location` AS `locations_location` ON "
            "(`locations_location`.`uuid` = `locations_package`.`current_location_id`)\n");

  // Without a USING table the joins would be dropped and the delete would
  // reach every row its WHERE matches: it is refused and writes nothing.
  auto bare = LocationsPackages.Delete({DeleteJoinRegistry.LocationsPackages.InnerJoin.CurrentLocationLocationsLocation});
  EXPECT_EQ(bare.Expression().joins.size(), 1u);
  sql::Writer w2;
  auto st = bare.Expression().Write(w2);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "sql: delete from `locations_package` has joins but no USING table to join them to; refused: without it "
            "the joins would be dropped and the delete would not be restricted by them");
  EXPECT_EQ(w2.sql, "");
  EXPECT_TRUE(w2.args.empty());
  EXPECT_FALSE(bare.Build());
}

TEST(Joins, EveryEntryHoldsTheRegisteredRelatedView) {
  EXPECT_EQ(SelectJoinRegistry.LocationsS3S.InnerJoin.SpaceLocationsSpace.c.Alias(), "locations_space");
  EXPECT_EQ(SelectJoinRegistry.LocationsSpaces.InnerJoin.SpaceLocationsS3.c.Alias(), "locations_s3");
  EXPECT_EQ(DeleteJoinRegistry.TastypieApikeys.RightJoin.UserAuthUser.c, AuthUsers.Columns);
  EXPECT_EQ(UpdateJoinRegistry.LocationsPackages.InnerJoin.ReplicatedPackage.c, LocationsPackages.Columns);
}

// ---------------------------------------------------------------- then-loaders

TEST(ThenLoaders, TestByOperation) {
  sql::Store store;
  sql::Context ctx(store);
  testsupport::FakeExecutor exec = NoExecutor();
  const Loader events = ThenLoaderRegistry.LocationsPackage.PackageLocationsEvents({});
  EXPECT_EQ(events.Name(), "PackageLocationsEvents");

  struct Case {
    sql::Any value;
    std::string error;  // empty: success
  } cases[] = {
      {Any(), "object <nil> cannot load \"PackageLocationsEvents\""},
      {AnyOf<locationsEventTable>(nullptr), "object *models.LocationsEvent cannot load \"PackageLocationsEvents\""},
      {Any(7, "int"), "object int cannot load \"PackageLocationsEvents\""},
      {AnyOf<locationsPackageTable>(nullptr), ""},                   // a null record: nothing to load
      {AnyOf<locationsPackageTable>(LocationsPackageSlice{}), ""},  // an empty list: no query
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.TypeName());
    auto st = events.Run(ctx, exec, c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }

  // Names shared by several tables load whichever record they are given.
  const Loader space = ThenLoaderRegistry.LocationsArchipelago.SpaceLocationsSpace({});
  EXPECT_TRUE(space.Run(ctx, exec, AnyOf<locationsLocationTable>(nullptr)));
  auto wrong = ThenLoaderRegistry.LocationsSpace.SpaceLocationsArchipelago({}).Run(
      ctx, exec, AnyOf<locationsArchipelagoTable>(nullptr));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "object *models.LocationsArchipelago cannot load \"SpaceLocationsArchipelago\"");
  EXPECT_TRUE(exec.statements().empty());
}

// ---------------------------------------------------------------- preloaders

TEST(Preloaders, LeftJoinUnderAnAliasOfTheirOwn) {
  const Preloader p = PreloaderRegistry.LocationsPackage.CurrentLocationLocationsLocation({});
  const sql::Writer w = LocationsPackages.Query({p}).Build();
  EXPECT_NE(w.sql.find(", `locations_location_1`.`id` AS `locations_location_1.id`, `locations_location_1`.`uuid` AS "
                       "`locations_location_1.uuid`"),
            std::string::npos)
      << w.sql;
  EXPECT_NE(w.sql.find("\nFROM `locations_package` AS `locations_package`\nLEFT JOIN `locations_location` AS "
                       "`locations_location_1` ON `locations_package`.`current_location_id` = "
                       "`locations_location_1`.`uuid`\n"),
            std::string::npos)
      << w.sql;
}

// The joins of a statement, one a line.
std::string JoinLines(const std::string& sql) {
  std::string out;
  for (size_t at = sql.find("\nLEFT JOIN "); at != std::string::npos; at = sql.find("\nLEFT JOIN ", at + 1)) {
    out += sql.substr(at + 1, sql.find('\n', at + 1) - at);
  }
  return out;
}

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
  later.Apply(replica);
  EXPECT_EQ(JoinLines(later.Build().sql),
            "LEFT JOIN `locations_package` AS `locations_package_1` ON `locations_package`.`replicated_package_id` = "
            "`locations_package_1`.`uuid`\n"
            "LEFT JOIN `locations_package` AS `locations_package_2` ON `locations_package`.`replicated_package_id` = "
            "`locations_package_2`.`uuid`\n");
}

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
  sql::Rows rows;
  rows.rows.emplace_back();
  for (int k = 0; k <= depth; ++k) {
    const std::string prefix = k == 0 ? "" : "locations_package_" + std::to_string(k) + ".";
    rows.columns.push_back(prefix + "id");
    rows.rows[0].push_back(int64_t{k});
    rows.columns.push_back(prefix + "uuid");
    rows.rows[0].push_back("pk-" + std::to_string(k));
    rows.columns.push_back(prefix + "replicated_package_id");
    rows.rows[0].push_back(k == depth ? values::Value() : values::Value("pk-" + std::to_string(k + 1)));
  }
  return rows;
}

TEST(Preloaders, NestingCostsOneAttachmentALevel) {
  constexpr int kDepth = 200;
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
  EXPECT_EQ(exec.statements().back().sql, sql.substr(0, sql.size() - 1) + "\nLIMIT 1\n");
  LocationsPackage* at = *one;
  for (int k = 1; k <= kDepth; ++k) {
    LocationsPackage* next = at->R.ReplicatedPackage;
    ASSERT_NE(next, nullptr) << "level " << k;
    EXPECT_EQ(next->UUID, "pk-" + std::to_string(k));
    EXPECT_EQ(next->R.ReverseReplicatedPackages, (LocationsPackageSlice{at}));
    at = next;
  }
  EXPECT_EQ(at->R.ReplicatedPackage, nullptr);
  for (int k = 0; k < kDepth; ++k) EXPECT_EQ(levels[k].impl().use_count(), k + 1 < kDepth ? 3 : 2) << "level " << k;
}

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
        if (all && all->size() == 1 && (*all)[0]->R.ReplicatedPackage != nullptr &&
            (*all)[0]->R.ReplicatedPackage->R.ReplicatedPackage != nullptr &&
            (*all)[0]->R.ReplicatedPackage->R.ReplicatedPackage->UUID == "pk-2") {
          ++good;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 200);
}

}  // namespace
}  // namespace models
