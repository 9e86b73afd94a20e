// The data-model package without a database: start-up values, filter
// registries, columns views, setter rows and join registries. After-query
// hooks, navigation, Preload and then-loaders are in models_hooks_test.cpp;
// preloaders in models_preloaders_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/tessel/models/package.h"
#include "database/tessel/models/pattern.h"

namespace models {
namespace {

// Turns keys held as column positions into readable text, one string a key with its column names
// joined by commas: a key made of the positions of from_location_id and to_location_id becomes
// "from_location_id,to_location_id". Key order and column order are kept, so the comparisons below
// check both. Positions index `columns` directly and must lie inside it.
std::vector<std::string> Names(const std::vector<std::vector<size_t>>& keys, const auto& columns) {
  std::vector<std::string> out;
  for (const auto& key : keys) {
    std::string s;
    // The comma depends on s already holding text, so the first name gets none and a one-column
    // key is just its name.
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

// The select list of the package table, compared byte for byte by the filter and columns-view
// tests. The order is that of the table's columns, so adding, moving or renaming a column means
// changing this text, the 17 DEFAULTs in the setter test and the static_assert on kColumns.size()
// together.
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
  // One table's start-up values in comparable form: keys as names rather than positions, so that a
  // failure prints something readable.
  struct Case {
    std::string name, alias;
    std::vector<std::string> keys;
    // A column position, not a counter value: 0 means that the first column is generated by the
    // server, while nullopt means that no column is, as for the session table with its
    // session_key.
    std::optional<size_t> auto_increment;
  };
  // Rows are matched with `want` by index alone, so both arrays must list the tables in the same
  // order.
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
  // The bound comes from `want`, so a table added there needs its row in `got` as well.
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].alias, want[i].alias);
    EXPECT_EQ(got[i].keys, want[i].keys);
    EXPECT_EQ(got[i].auto_increment, want[i].auto_increment) << want[i].name;
  }
  EXPECT_EQ(LocationsNFS.Name, "locations_nfs");
  EXPECT_EQ(LocationsS3S.Name, "locations_s3");
  EXPECT_EQ(TastypieApiaccesses.Name, "tastypie_apiaccess");
  // The primary key is a list of positions, even for one column; {0} is the id column, which also
  // appears as the first unique key above.
  EXPECT_EQ(LocationsPackages.PrimaryKey, std::vector<size_t>{0});
}

// Select, update and conflict filters are separate registries built over the same columns.
// Comparing their columns with the registered view catches a registry that was set up with another
// alias or before the view was ready.
TEST(Startup, FilterRegistryUsesTheRegisteredColumns) {
  EXPECT_EQ(SelectFilterRegistry.LocationsPackages.CurrentPath.column(), LocationsPackages.Columns.CurrentPath);
  EXPECT_EQ(UpdateFilterRegistry.LocationsPackages.CurrentPath.column(), LocationsPackages.Columns.CurrentPath);
  EXPECT_EQ(ConflictFilterRegistry.LocationsPackages.CurrentPath.column().alias, "locations_package");
  EXPECT_EQ(SelectFilterRegistry.LocationsLocalfilesystems.SpaceID.column().alias, "locations_localfilesystem");
}

// ---------------------------------------------------------------- filters

template <class W>
concept NullTesting = requires(const W& w) { w.IsNull(); };

// Compares the whole statement, line breaks included, so it also pins the layout that later tests
// check only by its ending. The pattern, percent signs and all, travels as a bound argument and
// never appears in the SQL text.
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
  // Builds the wanted select for an unaliased table. `where` is only the tail of the condition,
  // since the table qualifier is put in front of it: table "t", column "a" and tail "`a` = ?" give
  // "`t`.`a` AS `a`" in the list and "WHERE `t`.`a` = ?" at the end.
  auto expected = [](std::string table, std::vector<std::string> columns, std::string where) {
    std::string list;
    for (const auto& c : columns) {
      list += (list.empty() ? "" : ", ") + ("`" + table + "`.`" + c + "` AS `" + c + "`");
    }
    return "SELECT \n" + list + "\nFROM `" + table + "` AS `" + table + "`\nWHERE `" + table + "`." + where + "\n";
  };
  const auto& f = SelectFilterRegistry;
  // The cases vary the operator as well as the table. EQ, NE, In and NotIn write one placeholder a
  // value, so In({1, 2}) gives "(?, ?)", whereas IsNull and IsNotNull write none.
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
      {LocationsPackageRelatedPackages.Query({f.LocationsPackageRelatedPackages.ToPackageID.NotIn({3})}).Build().sql,
       expected("locations_package_related_packages", {"id", "from_package_id", "to_package_id"},
                "`to_package_id` NOT IN (?)")},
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
  // EXPECT rather than ASSERT lets the remaining tables be compared after one of them differs.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Filters, SeveralFiltersJoinInOrder) {
  const auto& where = SelectFilterRegistry.LocationsPackages;
  const sql::Writer w = LocationsPackages.Query({where.Status.EQ("UPLOADED"), where.Size.GT(10)}).Build();
  // Only the tail is compared, because the column list is covered by the LIKE test. The streamed
  // text shows the full statement when the ending differs.
  EXPECT_TRUE(w.sql.ends_with(
      "\nWHERE `locations_package`.`status` = ? AND `locations_package`.`size` > ?\n"))
      << w.sql;
  // Stops the test here if the count is wrong, since the next line indexes the arguments.
  ASSERT_EQ(w.args.size(), 2u);
  // std::get throws when the value holds another alternative, so this checks the type as well as
  // the number: the plain int 10 must be bound as int64_t. The other std::get calls on arguments
  // work the same way.
  EXPECT_EQ(std::get<int64_t>(w.args[1]), 10);
}

// The checks on the builders' types run at compile time: a column whose nullability or type
// changes in the record breaks the build of this test instead of failing at run time.
TEST(Filters, BuilderKindsFollowTheRecord) {
  using W = locationsPackageWhere<sql::SelectQuery>;
  static_assert(locationsPackageTable::kColumns.size() == 17);
  static_assert(locationsLocalfilesystemTable::kColumns.size() == 2);
  // Null tests are offered only by the builders of nullable columns. Asking a non-null column for
  // IsNull() is thus a compile error, not a condition that can never match.
  static_assert(!NullTesting<decltype(W::ID)> && !NullTesting<decltype(W::CurrentPath)> &&
                !NullTesting<decltype(W::CurrentLocationID)>);
  static_assert(NullTesting<decltype(W::PointerFilePath)> && NullTesting<decltype(W::StoredDate)> &&
                NullTesting<decltype(W::ChecksumAlgorithm)>);
  // Checks the exact builder type, because both the nullability and the value type have to follow
  // the record's field.
  static_assert(std::is_same_v<decltype(locationsAsyncWhere<sql::SelectQuery>::Result),
                               sql::WhereNullCol<sql::SelectQuery, values::Bytes>>);
  const sql::Writer w =
      LocationsPackages.Query({SelectFilterRegistry.LocationsPackages.ReplicatedPackageID.IsNull()}).Build();
  EXPECT_TRUE(w.sql.ends_with("WHERE `locations_package`.`replicated_package_id` IS NULL\n")) << w.sql;
}

// ---------------------------------------------------------------- columns views

TEST(ColumnsView, AliasQualifiesExpressionsButNotTheList) {
  // The alias reaches single column expressions, but the select list keeps the table's own name as
  // qualifier. Code that selects from the table under another alias cannot count on ColumnList to
  // follow it.
  const auto x = buildLocationsPackageColumns("x");
  EXPECT_EQ(x.CurrentPath.ToExpr().Build().sql, "`x`.`current_path`");
  EXPECT_EQ(x.ColumnList.ToExpr().Build().sql, kPackageColumns);
  EXPECT_EQ(x.Alias(), "x");

  const auto bare = buildLocationsPackageColumns("");
  EXPECT_EQ(bare.ID.ToExpr().Build().sql, "`id`");

  // Views compare by value, alias included. Re-aliasing must therefore give exactly what building
  // the view afresh for the new alias gives, with nothing of the old alias left in any compared
  // part.
  EXPECT_EQ(buildLocationsPackageColumns("a").AliasedAs("b"), buildLocationsPackageColumns("b"));
  EXPECT_EQ(buildDjangoSiteColumns("s").AliasedAs("t"), buildDjangoSiteColumns("t"));
  EXPECT_EQ(buildLocationsPackageColumns("a"), buildLocationsPackageColumns("a"));
  EXPECT_NE(buildLocationsPackageColumns("a"), buildLocationsPackageColumns("b"));
}

// ---------------------------------------------------------------- setters

template <class View, class... Setters>
sql::Writer InsertOf(const View& view, const Setters&... setters) {
  // Wraps every setter as an insert modifier, one row each in argument order. The query is built
  // before the function returns, which matters because rows read their setter at that moment: the
  // setters need to live only through this call.
  return view.Insert({sql::Mod<sql::InsertQuery>(setters)...}).Build();
}

// Cuts off everything up to and including the first "VALUES ", whose length is the 7, and keeps
// the rows with the closing newline. The statement must contain that word.
std::string Row(const sql::Writer& w) { return w.sql.substr(w.sql.find("VALUES ") + 7); }

TEST(Setter, RowsFollowTheFieldStates) {
  // A field nobody has set is written as the keyword DEFAULT and binds nothing, so an untouched
  // setter still gives a full row of 17 entries with no arguments.
  LocationsPackageSetter none;
  sql::Writer w = InsertOf(LocationsPackages, none);
  EXPECT_EQ(Row(w),
            "(DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, "
            "DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT)\n");
  EXPECT_TRUE(w.args.empty());
  EXPECT_TRUE(w.sql.starts_with("INSERT INTO `locations_package` (`id`, `uuid`, `current_path`, "));

  LocationsPackageSetter two;
  // Set fields become placeholders at their column's position. The arguments hold only the set
  // fields, in column order: uuid first, then current_path.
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
  // An explicit null differs from an unset field: it takes a placeholder and binds a null value
  // (monostate), where an unset field would leave the choice to the column's default.
  fix.Success.SetNull();
  w = InsertOf(LocationsFixitylogs, fix);
  EXPECT_EQ(Row(w), "(DEFAULT, ?, DEFAULT, DEFAULT, DEFAULT)\n");
  ASSERT_EQ(w.args.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(w.args[0]));
  // Assigning a value replaces the null state. False counts as set, so it must be bound and not
  // mistaken for an unset field.
  fix.Success = false;
  fix.ID = 7;
  w = InsertOf(LocationsFixitylogs, fix);
  EXPECT_EQ(Row(w), "(?, ?, DEFAULT, DEFAULT, DEFAULT)\n");
  EXPECT_EQ(std::get<int32_t>(w.args[0]), 7);
  EXPECT_EQ(std::get<bool>(w.args[1]), false);

  LocationsEventSetter ev;
  // 4000000000 lies above the int32_t maximum of 2147483647, so the value survives only if the
  // field and its bound argument are both unsigned.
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
  // The query refers to the named setters instead of copying them, so `a` and `b` must outlive it.
  // Applying `a` twice is allowed and gives two rows.
  auto q = LocationsPackageRelatedPackages.Insert({a, b, a});
  a.FromPackageID = 9;  // read when written, not when applied
  const sql::Writer w = q.Build();
  EXPECT_EQ(Row(w), "(DEFAULT, ?, DEFAULT), (DEFAULT, DEFAULT, ?), (DEFAULT, ?, DEFAULT)\n");
  // Both rows made from `a` show the later 9, although 1 was stored when the modifiers were
  // applied.
  EXPECT_EQ(std::get<int32_t>(w.args[0]), 9);
  EXPECT_EQ(std::get<int32_t>(w.args[1]), 2);
  // One hook step is added for each application, not for each distinct setter: a, b, a gives
  // three.
  EXPECT_EQ(q.Expression().hooks.size(), 3u);
}

// A nullable field whose state is none of the known ones must end the process while the row is
// written, rather than send a guessed value. The suite name ends in DeathTest so that googletest
// runs it ahead of the ordinary tests.
TEST(SetterDeathTest, NullableFieldInNoStateStops) {
  LocationsPackagedownloadtaskSetter s;
  s.DownloadCompletionTime.ForceStateForTesting(9);
  // The statement runs in a child process and its error output must match the text. The cast
  // discards the writer that the call would otherwise return.
  EXPECT_DEATH((void)InsertOf(LocationsPackagedownloadtasks, s), "no value present");
}

// ---------------------------------------------------------------- join registries

std::string FromOn(const sql::Writer& w) {
  // The leading newline ties the search to the start of the clause, and from + 1 then drops it.
  // With no such clause, npos + 1 wraps to 0 and the whole statement comes back, which makes a
  // failed comparison easy to read.
  const size_t from = w.sql.find("\nFROM ");
  return w.sql.substr(from + 1);
}

TEST(Joins, EntryJoinsTheRelatedTableOnBothKeys) {
  // The join type belongs to the group and is shared by the entries in it. An entry serves
  // directly as a query modifier; its ON condition puts the related table's key on the left and
  // the owner's key on the right.
  const auto& inner = SelectJoinRegistry.LocationsPackages.InnerJoin;
  EXPECT_EQ(inner.typ, "INNER JOIN");
  EXPECT_EQ(SelectJoinRegistry.LocationsPackages.LeftJoin.typ, "LEFT JOIN");
  EXPECT_EQ(SelectJoinRegistry.LocationsPackages.RightJoin.typ, "RIGHT JOIN");
  const sql::Writer w = LocationsPackages.Query({inner.CurrentLocationLocationsLocation}).Build();
  EXPECT_EQ(FromOn(w),
            "FROM `locations_package` AS `locations_package`\n"
            "INNER JOIN `locations_location` AS `locations_location` ON "
            "(`locations_location`.`uuid` = `locations_package`.`current_location_id`)\n");

  // Storing entries as sql::Mod lets joins of different related tables share one array. The cases
  // cover relationships followed from either end, so the foreign key appears on the left in some
  // and on the right in others.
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
    // A fresh query for each case keeps the count at one and lets the join be written alone,
    // without the rest of a select.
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
  // Apply leaves the entry unchanged and does not look for an earlier join: two calls add two
  // equal joins to the query.
  entry.Apply(q);
  entry.Apply(q);
  ASSERT_EQ(q.joins.size(), 2u);
  EXPECT_EQ(q.joins[0].table.Build().sql, q.joins[1].table.Build().sql);
  EXPECT_EQ(entry.c, LocationsLocations.Columns);

  // A view for another alias names that alias; the owner side keeps its table.
  sql::SelectQuery other;
  // `f` makes a modifier from whatever view it is given, while `c` is the view registered for the
  // related table. Only the related side takes the new alias "loc"; the owner's column stays
  // qualified by its own table.
  entry.f(LocationsLocations.Columns.AliasedAs("loc"))(other);
  sql::Writer w;
  other.joins[0].Write(w);
  EXPECT_EQ(w.sql, "LEFT JOIN `locations_location` AS `loc` ON "
                   "(`loc`.`uuid` = `locations_package`.`pointer_file_location_id`)");
}

TEST(Joins, UpdateAndDeleteQueries) {
  sql::UpdateQuery up;
  // Table and assignment are set by hand, so that the test depends on the join entry alone and not
  // on the table's update method.
  up.table = sql::Binary(sql::Quote({"locations_package"}), "AS", sql::Quote({"locations_package"}));
  up.set.push_back(sql::Binary(sql::Quote({"status"}), "=", sql::Arg("DELETED")));
  UpdateJoinRegistry.LocationsPackages.InnerJoin.CurrentLocationLocationsLocation.Apply(up);
  sql::Writer w;
  up.Write(w);
  // An update has its joins between the table and SET, unlike a select, where they follow FROM.
  EXPECT_EQ(w.sql,
            "UPDATE `locations_package` AS `locations_package`\n"
            "INNER JOIN `locations_location` AS `locations_location` ON "
            "(`locations_location`.`uuid` = `locations_package`.`current_location_id`) SET\n`status` = ?\n");

  // A delete writes its joins after its USING table.
  auto del = LocationsPackages.Delete({sql::Using(sql::Binary(sql::Quote({"locations_package"}), "AS",
                                                              sql::Quote({"locations_package"}))),
                                       DeleteJoinRegistry.LocationsPackages.InnerJoin.CurrentLocationLocationsLocation});
  auto dw = del.Build();
  // Building a delete can fail, unlike the selects and inserts above, so the result has to be
  // checked before it is dereferenced.
  ASSERT_TRUE(dw) << dw.error().message();
  EXPECT_EQ(dw->sql,
            "DELETE FROM `locations_package`\n"
            "USING `locations_package` AS `locations_package`\n"
            "INNER JOIN `locations_location` AS `locations_location` ON "
            "(`locations_location`.`uuid` = `locations_package`.`current_location_id`)\n");

  // Without a USING table the joins would be dropped and the delete would
  // reach every row its WHERE matches: it is refused and writes nothing.
  auto bare = LocationsPackages.Delete({DeleteJoinRegistry.LocationsPackages.InnerJoin.CurrentLocationLocationsLocation});
  // Applying the join succeeds and is recorded; the refusal comes only when the query is written.
  // Code that adds modifiers therefore gets no early sign of it.
  EXPECT_EQ(bare.Expression().joins.size(), 1u);
  sql::Writer w2;
  auto st = bare.Expression().Write(w2);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "sql: delete from `locations_package` has joins but no USING table to join them to; refused: without it "
            "the joins would be dropped and the delete would not be restricted by them");
  EXPECT_EQ(w2.sql, "");
  EXPECT_TRUE(w2.args.empty());
  // Build reports the same failure as Write, so neither way of producing the statement gets around
  // the check.
  EXPECT_FALSE(bare.Build());
}

// `c` is the view an entry joins when the caller gives no other, so a wrong one would put a wrong
// alias into the ON condition. The samples cover the select, update and delete registries, and
// both directions between spaces and S3 rows.
TEST(Joins, EveryEntryHoldsTheRegisteredRelatedView) {
  EXPECT_EQ(SelectJoinRegistry.LocationsS3S.InnerJoin.SpaceLocationsSpace.c.Alias(), "locations_space");
  EXPECT_EQ(SelectJoinRegistry.LocationsSpaces.InnerJoin.SpaceLocationsS3.c.Alias(), "locations_s3");
  EXPECT_EQ(DeleteJoinRegistry.TastypieApikeys.RightJoin.UserAuthUser.c, AuthUsers.Columns);
  EXPECT_EQ(UpdateJoinRegistry.LocationsPackages.InnerJoin.ReplicatedPackage.c, LocationsPackages.Columns);
}

}  // namespace
}  // namespace models
