// Writes that must not lose data or read freed memory, against a real
// MariaDB: a delete given joins without a USING table is refused before
// anything reaches the server, a delete with one is restricted by its joins,
// and an insert made from a temporary setter writes that setter's row.

#include <gtest/gtest.h>

#include <string>

#include "database/tessel/models/db_test_fixture.h"
#include "tests/support/fake_executor.h"

namespace models {
namespace {

// After kPlaces, three packages of ids 1 to 3, the first from the
// pipeline.
constexpr char kSeed[] = R"sql(
INSERT INTO locations_package (id, uuid, current_path, pointer_file_path, size, package_type, status,
  current_location_id, origin_pipeline_id, pointer_file_location_id, misc_attributes, description,
  encryption_key_fingerprint, replicated_package_id, stored_date, checksum, checksum_algorithm) VALUES
  (1, 'pk-1', '/a', NULL, 1, 'AIP', 'UPLOADED', 'l-1', 'p-1', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (2, 'pk-2', '/b', NULL, 2, 'AIP', 'UPLOADED', 'l-1', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (3, 'pk-3', '/c', NULL, 3, 'AIP', 'UPLOADED', 'l-1', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
)sql";

class SafetyDb : public test_fixture::DbTest {
 protected:
  static void SetUpTestSuite() { Open({test_fixture::kPlaces, kSeed}); }
  static void TearDownTestSuite() { Close(); }
};

TEST_F(SafetyDb, DeleteWithJoinsNeedsAUsingTable) {
  const auto& joins = DeleteJoinRegistry.LocationsPackages.InnerJoin;
  const auto aips = DeleteFilterRegistry.LocationsPackages.PackageType.EQ("AIP");
  testsupport::FakeExecutor exec(*pool_);

  // Meant: the AIPs that came from a pipeline. Without a USING table the
  // join would be dropped and every AIP deleted; it is refused instead.
  auto bare = LocationsPackages.Delete({joins.OriginPipelineLocationsPipeline, aips}).Exec(ctx_, exec);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(),
            "sql: delete from `locations_package` has joins but no USING table to join them to; refused: without it "
            "the joins would be dropped and the delete would not be restricted by them");
  EXPECT_EQ(exec.statements().size(), 0u);
  EXPECT_EQ(Ids("locations_package"), "1,2,3");

  // With the table after USING the join restricts the delete; run again, it
  // finds nothing more.
  const auto del = LocationsPackages.Delete(
      {sql::Using(sql::Binary(sql::Quote({"locations_package"}), "AS", sql::Quote({"locations_package"}))),
       joins.OriginPipelineLocationsPipeline, aips});
  auto r = del.Exec(ctx_, exec);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->rows_affected, 1u);
  EXPECT_EQ(Ids("locations_package"), "2,3");
  r = del.Exec(ctx_, exec);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->rows_affected, 0u);
  EXPECT_EQ(Ids("locations_pipeline"), "1");

  // A delete without joins needs no USING table.
  r = LocationsPackages.Delete({DeleteFilterRegistry.LocationsPackages.ID.EQ(3)}).Exec(ctx_, exec);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(Ids("locations_package"), "2");
}

TEST_F(SafetyDb, InsertFromATemporarySetter) {
  const std::string uuid = "0123456789abcdef-0123456789abcdef-01";  // 36 bytes, on the heap
  auto ins = LocationsPipelines.Insert({LocationsPipelineSetter{.UUID = uuid, .Enabled = true}});
  std::string noise(36, 'x');
  auto r = ins.Exec(ctx_, *pool_);
  ASSERT_TRUE(r) << r.error().message();
  auto back = LocationsPipelines.Query({SelectFilterRegistry.LocationsPipelines.ID.EQ(static_cast<int32_t>(r->last_insert_id))})
                  .One(ctx_, *pool_);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ((*back)->UUID, uuid);
  EXPECT_TRUE((*back)->Description.IsNull());
  EXPECT_TRUE((*back)->Enabled);
}

}  // namespace
}  // namespace models
