// The load forms beyond the package tables, against a real MariaDB: integer
// keys (location replicators), string keys that the server's collation
// matches but whose bytes differ (location-pipelines, pipelines, protocol
// spaces), to-one relationships whose inverse is to-one (a space and its
// protocol record), and byte strings that are not text (locations_async).

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "database/tessel/models/db_test_fixture.h"

namespace models {
namespace {

// Keys that differ from their row's key in letter case only ('L-1', 'P-1',
// 'S-2') are loaded with foreign-key checks off.
constexpr char kSeed[] = R"sql(
INSERT INTO locations_space (id, uuid, access_protocol, size, used, path, verified, last_verified, staging_path) VALUES
  (1, 's-1', 'NFS', NULL, 0, '/', 1, NULL, '/st'),
  (2, 's-2', 'NFS', NULL, 0, '/', 1, NULL, '/st'),
  (3, 's-3', 'GPG', NULL, 0, '/', 1, NULL, '/st');
INSERT INTO locations_location (id, uuid, purpose, relative_path, description, quota, used, enabled, space_id) VALUES
  (1, 'l-1', 'AS', 'a', NULL, NULL, 0, 1, 's-1'),
  (2, 'l-2', 'AS', 'b', NULL, NULL, 0, 1, 's-1'),
  (3, 'l-3', 'AS', 'c', NULL, NULL, 0, 1, 's-2');
INSERT INTO locations_location_replicators (id, from_location_id, to_location_id) VALUES (1, 1, 2), (2, 1, 3), (3, 2, 3);
INSERT INTO locations_pipeline (id, uuid, description, remote_name, api_username, api_key, enabled) VALUES
  (1, 'p-1', NULL, NULL, NULL, NULL, 1),
  (2, 'p-2', 'two', NULL, NULL, NULL, 1);
INSERT INTO locations_gpg (id, space_id, `key`) VALUES (1, 's-3', 'k');
SET FOREIGN_KEY_CHECKS = 0;
INSERT INTO locations_locationpipeline (id, location_id, pipeline_id) VALUES
  (1, 'l-1', 'p-1'), (2, 'L-1', 'p-2'), (3, 'l-2', 'P-1'), (4, 'l-1', 'p-2');
INSERT INTO locations_nfs (id, remote_name, remote_path, version, manually_mounted, space_id) VALUES
  (1, 'r1', '/r1', 'v4', 0, 's-1'),
  (2, 'r2', '/r2', 'v4', 0, 'S-2');
SET FOREIGN_KEY_CHECKS = 1;
)sql";

class TablesDb : public test_fixture::DbTest {
 protected:
  static void SetUpTestSuite() { Open({kSeed}); }
  static void TearDownTestSuite() { Close(); }

  // Every row of a view, in id order, each a new record.
  template <class V>
  auto All(const V& view, sql::Mods<sql::SelectQuery> mods = {}) {
    mods.push_back(sql::OrderBy(view.Columns.ID.ToExpr()));
    auto rows = view.Query(mods).All(ctx_, *pool_);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : typename std::decay_t<decltype(*rows)>{};
  }
};

template <class Slice>
std::vector<int32_t> IdsOf(const Slice& list) {
  std::vector<int32_t> out;
  for (const auto* r : list) out.push_back(r == nullptr ? 0 : r->ID);
  return out;
}

// "`id` DESC": rows come back in the reverse of key order, which a load must
// keep as it is.
template <class V>
sql::Mod<sql::SelectQuery> Descending(const V& view) {
  return sql::OrderBy(sql::Suffix(view.Columns.ID.ToExpr(), " DESC"));
}

TEST_F(TablesDb, ReplicatorsMatchIntegerKeysInRowOrder) {
  LocationsLocationSlice locs = All(LocationsLocations);
  ASSERT_EQ(locs.size(), 3u);
  LocationsLocation* twin = All(LocationsLocations)[0];  // a second record of location 1
  LocationsLocationSlice list{locs[0], nullptr, locs[1], locs[2], twin};
  locs[2]->R.FromLocationLocationsLocationReplicators = {nullptr};  // stale: cleared by the load

  ASSERT_TRUE(list.LoadFromLocationLocationsLocationReplicators(ctx_, *pool_, {Descending(LocationsLocationReplicators)}));
  struct Case {
    LocationsLocation* location;
    std::vector<int32_t> replicators;
  } cases[] = {{locs[0], {2, 1}}, {locs[1], {3}}, {locs[2], {}}, {twin, {2, 1}}};
  for (const auto& c : cases) {
    EXPECT_EQ(IdsOf(c.location->R.FromLocationLocationsLocationReplicators), c.replicators) << c.location->ID;
  }
  // One row serves both records of location 1; its inverse ends on the later one.
  EXPECT_EQ(locs[0]->R.FromLocationLocationsLocationReplicators[0], twin->R.FromLocationLocationsLocationReplicators[0]);
  EXPECT_EQ(locs[0]->R.FromLocationLocationsLocationReplicators[0]->R.FromLocationLocationsLocation, twin);

  // To-one: replicators 2 and 3 share location 3's row, whose inverse holds
  // both in list order.
  LocationsLocationReplicatorSlice reps = All(LocationsLocationReplicators);
  ASSERT_TRUE(reps.LoadToLocationLocationsLocation(ctx_, *pool_));
  ASSERT_EQ(IdsOf(LocationsLocationSlice{reps[0]->R.ToLocationLocationsLocation, reps[1]->R.ToLocationLocationsLocation,
                                         reps[2]->R.ToLocationLocationsLocation}),
            (std::vector<int32_t>{2, 3, 3}));
  EXPECT_EQ(reps[1]->R.ToLocationLocationsLocation, reps[2]->R.ToLocationLocationsLocation);
  EXPECT_EQ(reps[1]->R.ToLocationLocationsLocation->R.ToLocationLocationsLocationReplicators,
            (LocationsLocationReplicatorSlice{reps[1], reps[2]}));
}

TEST_F(TablesDb, LocationPipelinesMatchStringKeysByBytes) {
  LocationsLocation* l1 = All(LocationsLocations)[0];
  // The server's collation finds 'L-1' for 'l-1'...
  auto found = l1->LocationLocationsLocationpipelines().All(ctx_, *pool_);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 3u);
  // ...but only rows whose key has the same bytes attach.
  LocationsLocationSlice one{l1};
  ASSERT_TRUE(one.LoadLocationLocationsLocationpipelines(ctx_, *pool_, {Descending(LocationsLocationpipelines)}));
  EXPECT_EQ(IdsOf(l1->R.LocationLocationsLocationpipelines), (std::vector<int32_t>{4, 1}));

  LocationsPipelineSlice pipes = All(LocationsPipelines);
  ASSERT_TRUE(pipes.LoadPipelineLocationsLocationpipelines(ctx_, *pool_, {sql::OrderBy(LocationsLocationpipelines.Columns.ID.ToExpr())}));
  EXPECT_EQ(IdsOf(pipes[0]->R.PipelineLocationsLocationpipelines), (std::vector<int32_t>{1}));  // not 'P-1'
  EXPECT_EQ(IdsOf(pipes[1]->R.PipelineLocationsLocationpipelines), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(pipes[1]->R.PipelineLocationsLocationpipelines[1]->R.PipelineLocationsPipeline, pipes[1]);

  // To-one: the 'P-1' row matches no pipeline, so that record keeps what it held.
  LocationsLocationpipelineSlice links = All(LocationsLocationpipelines);
  LocationsPipeline held;
  links[2]->R.PipelineLocationsPipeline = &held;
  ASSERT_TRUE(links.LoadPipelineLocationsPipeline(ctx_, *pool_));
  EXPECT_EQ(links[0]->R.PipelineLocationsPipeline->UUID, "p-1");
  EXPECT_EQ(links[1]->R.PipelineLocationsPipeline->UUID, "p-2");
  EXPECT_EQ(links[2]->R.PipelineLocationsPipeline, &held);
  EXPECT_EQ(links[3]->R.PipelineLocationsPipeline, links[1]->R.PipelineLocationsPipeline);
  EXPECT_EQ(links[1]->R.PipelineLocationsPipeline->R.PipelineLocationsLocationpipelines,
            (LocationsLocationpipelineSlice{links[1], links[3]}));
  EXPECT_TRUE(held.R.PipelineLocationsLocationpipelines.empty());

  // Location 'l-1' itself, to-one from the links: 'L-1' keeps its null.
  ASSERT_TRUE(links.LoadLocationLocationsLocation(ctx_, *pool_));
  EXPECT_EQ(links[0]->R.LocationLocationsLocation->UUID, "l-1");
  EXPECT_EQ(links[1]->R.LocationLocationsLocation, nullptr);
  EXPECT_EQ(links[3]->R.LocationLocationsLocation, links[0]->R.LocationLocationsLocation);
}

TEST_F(TablesDb, ProtocolRecordsAndTheirSpaceBothWays) {
  LocationsSpaceSlice spaces = All(LocationsSpaces);
  ASSERT_EQ(spaces.size(), 3u);
  LocationsNF held;
  spaces[1]->R.SpaceLocationsNF = &held;  // its NFS row's key is 'S-2': no match, kept
  ASSERT_TRUE(spaces.LoadSpaceLocationsNF(ctx_, *pool_));
  ASSERT_NE(spaces[0]->R.SpaceLocationsNF, nullptr);
  EXPECT_EQ(spaces[0]->R.SpaceLocationsNF->RemoteName, "r1");
  EXPECT_EQ(spaces[0]->R.SpaceLocationsNF->R.SpaceLocationsSpace, spaces[0]);  // a to-one inverse
  EXPECT_EQ(spaces[1]->R.SpaceLocationsNF, &held);
  EXPECT_EQ(spaces[2]->R.SpaceLocationsNF, nullptr);

  LocationsNFSlice nfs = All(LocationsNFS);
  ASSERT_TRUE(nfs.LoadSpaceLocationsSpace(ctx_, *pool_));
  ASSERT_NE(nfs[0]->R.SpaceLocationsSpace, nullptr);
  EXPECT_EQ(nfs[0]->R.SpaceLocationsSpace->UUID, "s-1");
  EXPECT_EQ(nfs[0]->R.SpaceLocationsSpace->R.SpaceLocationsNF, nfs[0]);
  EXPECT_EQ(nfs[1]->R.SpaceLocationsSpace, nullptr);

  // The record form of another protocol table.
  ASSERT_TRUE(spaces[2]->LoadSpaceLocationsGPG(ctx_, *pool_));
  ASSERT_NE(spaces[2]->R.SpaceLocationsGPG, nullptr);
  EXPECT_EQ(spaces[2]->R.SpaceLocationsGPG->Key, "k");
  EXPECT_EQ(spaces[2]->R.SpaceLocationsGPG->R.SpaceLocationsSpace, spaces[2]);
  auto none = spaces[0]->LoadSpaceLocationsGPG(ctx_, *pool_);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(sql::ErrNoRows()));
}

TEST_F(TablesDb, AsyncByteStringsRoundTripExactly) {
  using values::Bytes;
  const values::Time when = std::chrono::sys_days{std::chrono::year{2024} / 1 / 2};
  struct Case {
    values::OptNull<Bytes> result, error;
    values::Null<Bytes> want_result, want_error;
  };
  static constexpr char kInvalid[] = "\xff\xfe\x00\x80 \xc3\x28 \xed\xa0\x80";  // not UTF-8, with a NUL
  const Bytes invalid{std::string(kInvalid, sizeof kInvalid - 1)};
  Case cases[4];
  cases[0].result = invalid;
  cases[0].error = Bytes{};  // an empty blob, not NULL
  cases[0].want_result = invalid;
  cases[0].want_error = Bytes{};
  cases[1].result.SetNull();
  cases[1].error = Bytes{std::string(1, '\0')};
  cases[1].want_error = Bytes{std::string(1, '\0')};
  cases[2].result = Bytes{"plain"};  // error left unset: the column's default, NULL
  cases[2].want_result = Bytes{"plain"};
  cases[3].result = Bytes{std::string(70000, '\xff')};  // beyond 64 KiB
  cases[3].want_result = Bytes{std::string(70000, '\xff')};

  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - &cases[0]));
    auto r = LocationsAsyncs
                 .Insert({LocationsAsyncSetter{.Completed = true, .WasError = false, .Result = c.result,
                                               .Error = c.error, .CreatedTime = when, .UpdatedTime = when}})
                 .Exec(ctx_, *pool_);
    ASSERT_TRUE(r) << r.error().message();
  }
  LocationsAsyncSlice back = All(LocationsAsyncs);
  ASSERT_EQ(back.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(back[i]->Result, cases[i].want_result) << i;
    EXPECT_EQ(back[i]->Error, cases[i].want_error) << i;
    EXPECT_EQ(back[i]->CreatedTime, when);
  }
  EXPECT_TRUE(back[0]->Error.IsValue());
  EXPECT_EQ(back[0]->Error.GetOrZero().data.size(), 0u);

  // Bound as bytes in a filter too: only the exact bytes match.
  auto hit = LocationsAsyncs.Query({SelectFilterRegistry.LocationsAsyncs.Result.EQ(invalid)}).All(ctx_, *pool_);
  ASSERT_TRUE(hit);
  EXPECT_EQ(IdsOf(*hit), (std::vector<int32_t>{back[0]->ID}));
  auto empty = LocationsAsyncs.Query({SelectFilterRegistry.LocationsAsyncs.Error.EQ(Bytes{})}).All(ctx_, *pool_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(IdsOf(*empty), (std::vector<int32_t>{back[0]->ID}));
}

}  // namespace
}  // namespace models
