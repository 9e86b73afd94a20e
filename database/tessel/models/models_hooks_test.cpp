// The data-model package without a database: after-query hooks,
// navigation queries, Preload and then-loaders.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/tessel/models/package.h"
#include "database/tessel/models/pattern.h"
#include "tests/support/fake_executor.h"

namespace models {
namespace {

using sql::Any;
using sql::AnyOf;

// ---------------------------------------------------------------- after-query hooks

// Counts hook calls and records the list each hook saw; removes its hooks
// when done, since the views are shared by every test.
class HookProbe {
 public:
  // One recorder goes into all four hook lists, so seen mixes the operations in the order they
  // were called. The lambda holds this, so the hooks must be gone before the probe is; the
  // destructor sees to that.
  HookProbe() {
    auto record = [this](sql::Context c, sql::Executor&, LocationsPackageSlice& l) -> core::Result<sql::Context> {
      // This copies the list but not the records: the entry stays valid after the hook returns,
      // and its pointers can still be compared with the test's own records.
      seen.push_back(l);
      return c;
    };
    LocationsPackages.AfterSelectHooks.Add(record);
    LocationsPackages.AfterInsertHooks.Add(record);
    LocationsPackages.AfterUpdateHooks.Add(record);
    LocationsPackages.AfterDeleteHooks.Add(record);
  }
  ~HookProbe() {
    // clear() drops whatever the list holds, not just the probe's hook, so a hook that must
    // outlast a probe cannot be registered next to it.
    LocationsPackages.AfterSelectHooks.clear();
    LocationsPackages.AfterInsertHooks.clear();
    LocationsPackages.AfterUpdateHooks.clear();
    LocationsPackages.AfterDeleteHooks.clear();
  }
  // One entry a call, oldest first: size() is the number of hook calls and back() the latest list.
  std::vector<LocationsPackageSlice> seen;
};

// An executor that must never be used: every statement fails, and the test
// checks at its end that none came.
testsupport::FakeExecutor NoExecutor() {
  testsupport::FakeExecutor exec;
  exec.FailOn("", "no statement expected");
  return exec;
}

// Kinds 1 to 4 each reach a hook list; the kinds tried outside that range succeed without calling
// anything. The record form hands the hooks a list of just that record, while the list form passes
// its list on as it is, with the null and the repeated record still in it.
TEST(AfterQueryHook, KindChoosesTheHookList) {
  sql::Store store;
  sql::Context ctx(store);
  testsupport::FakeExecutor exec = NoExecutor();
  LocationsPackage p;
  LocationsPackageSlice list{&p, nullptr, &p};
  {
    // The probe lives in this inner block only, so the hook lists are empty again for the loop
    // after it.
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

    // The flag in the context turns off hooks that are still registered. The count therefore stays
    // at 5: four calls from the record loop and one from the list.
    ctx.skip_model_hooks = true;
    EXPECT_TRUE(list.AfterQueryHook(ctx, exec, 1));
    EXPECT_EQ(probe.seen.size(), 5u);
  }
  // With no hook registered every kind is fine.
  ctx.skip_model_hooks = false;
  // The skip flag is off again, so success here comes from the empty hook lists and not from
  // skipping.
  for (int kind = 0; kind <= 5; ++kind) EXPECT_TRUE(list.AfterQueryHook(ctx, exec, kind));
  EXPECT_TRUE(exec.statements().empty());
}

// A hook's failure becomes the result of AfterQueryHook with no text wrapped around it.
TEST(AfterQueryHook, HookErrorComesBackUnchanged) {
  sql::Store store;
  sql::Context ctx(store);
  testsupport::FakeExecutor exec = NoExecutor();
  // Kept in a variable so that the result can be compared with this very error and not just by its
  // message.
  const core::Error boom = core::Error::New("boom");
  LocationsEvents.AfterSelectHooks.Add(
      [&](sql::Context, sql::Executor&, LocationsEventSlice&) -> core::Result<sql::Context> { return core::Fail(boom); });
  LocationsEvent e;
  auto st = e.AfterQueryHook(ctx, exec, 1);
  // This must come before the first ASSERT, which returns from the test when it fails. The hook
  // would then stay in the shared list with a dangling reference to boom, and later tests would
  // call it.
  LocationsEvents.AfterSelectHooks.clear();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(boom));
  EXPECT_TRUE(exec.statements().empty());
}

// ---------------------------------------------------------------- navigation

std::string WhereOf(const sql::Writer& w) { return w.sql.substr(w.sql.find("\nWHERE ") + 1); }

// The record form compares one column of the related table with the record's own key. Nothing is
// run here: Build gives the text and arguments alone. Which key is used depends on the
// relationship, so ID and UUID get different values to tell them apart.
TEST(Navigation, RecordFormFiltersOnTheRelatedKey) {
  LocationsPackage p;
  p.ID = 7;
  p.UUID = "u-7";
  sql::Writer w = p.PackageLocationsEvents().Build();
  EXPECT_TRUE(w.sql.starts_with("SELECT \n`locations_event`.`id` AS `id`"));
  EXPECT_TRUE(w.sql.find("\nFROM `locations_event` AS `locations_event`\n") != std::string::npos);
  EXPECT_EQ(WhereOf(w), "WHERE `locations_event`.`package_id` = ?\n");
  ASSERT_EQ(w.args.size(), 1u);
  // std::get throws if the argument has another type, so this checks the bound type as well as the
  // value.
  EXPECT_EQ(std::get<std::string>(w.args[0]), "u-7");

  w = p.PackageLocationsFiles().Build();
  EXPECT_EQ(WhereOf(w), "WHERE `locations_file`.`package_id` = ?\n");
  // Files refer to a package by its integer ID, unlike events, which use the UUID.
  EXPECT_EQ(std::get<int32_t>(w.args[0]), 7);

  // A null key binds NULL.
  w = p.ReplicatedPackage().Build();
  EXPECT_EQ(WhereOf(w), "WHERE `locations_package`.`uuid` = ?\n");
  // The placeholder stays in the text and the empty alternative is bound to it. In SQL a
  // comparison with NULL is not true for any row, so this query would find nothing.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(w.args[0]));
  w = p.ReverseReplicatedPackages().Build();
  // The same column serves both directions of the self-reference: here it is searched for this
  // package's key, while above its value was the key to look up.
  EXPECT_EQ(WhereOf(w), "WHERE `locations_package`.`replicated_package_id` = ?\n");

  LocationsFile f;
  f.PackageID = 7;
  w = f.PackageLocationsPackage().Build();
  EXPECT_EQ(WhereOf(w), "WHERE `locations_package`.`id` = ?\n");
  EXPECT_EQ(std::get<int32_t>(w.args[0]), 7);
}

// The list form makes one group for each non-null record, in list order and without removing
// repeats: {a, null, b, a} gives three placeholders bound to "a", "b", "a".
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

  // An empty list and a list of nulls both leave no key. IN () is not valid in MySQL, so the text
  // becomes IN (NULL), which matches no row and needs no argument.
  for (const LocationsPackageSlice& nothing : {LocationsPackageSlice{}, LocationsPackageSlice{nullptr, nullptr}}) {
    SCOPED_TRACE("records: " + std::to_string(nothing.size()));
    w = nothing.PackageLocationsEvents().Build();
    EXPECT_EQ(WhereOf(w), "WHERE (`locations_event`.`package_id`) IN (NULL)\n");
    EXPECT_TRUE(w.args.empty());
  }
}

// Arguments follow the order of the conditions in the text, so the caller's "done" is bound before
// the package key. Building a navigation query reads the record's key but leaves its loaded
// relationships in R as they were.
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
  // The list holds one null so that it differs from an empty list; a failed Preload that cleared
  // the field would then show.
  LocationsEventSlice events{nullptr};
  p.R.PackageLocationsEvents = events;

  // Each case gives a relationship name, the value offered for it and the exact error. Names are
  // case-sensitive. A to-many relationship wants a list of the right table and a to-one a single
  // record, so the right table in the wrong form is refused too. The name is checked before the
  // value: the last case passes an empty Any and still gets the error about the name, with its
  // quote escaped.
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
  // On a real record an empty Any is refused, so success here shows that the null record is
  // noticed before the value is looked at.
  EXPECT_TRUE(Preload(static_cast<LocationsPackage*>(nullptr), "PackageLocationsEvents", Any()));
}

TEST(Preload, ToOneStoresAndSetsTheInverse) {
  LocationsPackage p;
  LocationsLocation loc;
  LocationsPackage other;
  // Two old entries show that the inverse is replaced and not appended to: {&other, &other}
  // becomes {&p}.
  loc.R.CurrentLocationLocationsPackages = {&other, &other};
  ASSERT_TRUE(p.Preload("CurrentLocationLocationsLocation", AnyOf<locationsLocationTable>(&loc)));
  EXPECT_EQ(p.R.CurrentLocationLocationsLocation, &loc);
  EXPECT_EQ(loc.R.CurrentLocationLocationsPackages, (LocationsPackageSlice{&p}));
  // A location has two lists of packages, one for each relationship that points at it. Only the
  // inverse of the named relationship is set.
  EXPECT_TRUE(loc.R.PointerFileLocationLocationsPackages.empty());

  // A typed null reference empties the field and sets nothing.
  ASSERT_TRUE(p.Preload("CurrentLocationLocationsLocation", AnyOf<locationsLocationTable>(nullptr)));
  EXPECT_EQ(p.R.CurrentLocationLocationsLocation, nullptr);
  // Emptying the field does not undo the inverse set earlier, so the location still lists the
  // package.
  EXPECT_EQ(loc.R.CurrentLocationLocationsPackages, (LocationsPackageSlice{&p}));

  // The self-reference: the replicated package lists the replica.
  LocationsPackage original;
  ASSERT_TRUE(p.Preload("ReplicatedPackage", AnyOf<locationsPackageTable>(&original)));
  EXPECT_EQ(original.R.ReverseReplicatedPackages, (LocationsPackageSlice{&p}));

  // To-one on both ends: a space and its protocol row.
  LocationsSpace space;
  LocationsS3 s3;
  ASSERT_TRUE(s3.Preload("SpaceLocationsSpace", AnyOf<locationsSpaceTable>(&space)));
  // With one record on each end the inverse is a plain pointer and not a list of one.
  EXPECT_EQ(space.R.SpaceLocationsS3, &s3);
}

TEST(Preload, ToManyStoresTheListAsItComes) {
  LocationsPackage p;
  LocationsPackage r1, r2;
  // The null entry is stored in its place with the others, but is passed over when the inverses
  // are set.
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
  // A replicator link points at two locations; loading it through the "from" end leaves the "to"
  // end empty.
  EXPECT_EQ(link.R.ToLocationLocationsLocation, nullptr);

  LocationsPackagedownloadtask task;
  LocationsPackagedownloadtaskfile file;
  // A to-many relationship takes a list even when there is only one record. The refusal comes
  // before any inverse is set, so the file stays unlinked.
  auto st = task.Preload("UUIDLocationsPackagedownloadtaskfiles", AnyOf<locationsPackagedownloadtaskfileTable>(&file));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "locationsPackagedownloadtask cannot load *models.LocationsPackagedownloadtaskfile as "
            "\"UUIDLocationsPackagedownloadtaskfiles\"");
  EXPECT_EQ(file.R.TaskLocationsPackagedownloadtask, nullptr);
}

// ---------------------------------------------------------------- then-loaders

TEST(ThenLoaders, TestByOperation) {
  sql::Store store;
  sql::Context ctx(store);
  testsupport::FakeExecutor exec = NoExecutor();
  const Loader events = ThenLoaderRegistry.LocationsPackage.PackageLocationsEvents({});
  EXPECT_EQ(events.Name(), "PackageLocationsEvents");

  // A typed null still carries its record type. A null of a type without this relationship is
  // therefore refused by name, while a null package is accepted and has nothing to load.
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
  // The loader was taken from the archipelago's registry entry but gets a location: what counts is
  // that the record has a relationship of that name.
  EXPECT_TRUE(space.Run(ctx, exec, AnyOf<locationsLocationTable>(nullptr)));
  // The reverse case: an archipelago has no relationship called SpaceLocationsArchipelago, so even
  // a null one is refused.
  auto wrong = ThenLoaderRegistry.LocationsSpace.SpaceLocationsArchipelago({}).Run(
      ctx, exec, AnyOf<locationsArchipelagoTable>(nullptr));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "object *models.LocationsArchipelago cannot load \"SpaceLocationsArchipelago\"");
  EXPECT_TRUE(exec.statements().empty());
}

}  // namespace
}  // namespace models
