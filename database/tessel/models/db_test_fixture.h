#pragma once
// A test fixture for data-model tests against a real MariaDB: a database of
// its own for each test process (CTest runs every test in a process of its
// own, several at once), loaded with the generated DDL and seed scripts.
// The server comes from KORRIN_TEST_MYSQL_PORT (see scripts/with-mariadb);
// without it every test skips itself. For one thread, like the pool.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "database/tessel/models/package.h"
#include "lib/mysql/pool.h"
#include "tests/support/mysql_server.h"

namespace models::test_fixture {

// The rows most seeds start from: space "s-1", its location "l-1" and
// pipeline "p-1", each of id 1.
inline constexpr char kPlaces[] = R"sql(
INSERT INTO locations_space (id, uuid, access_protocol, size, used, path, verified, last_verified, staging_path)
  VALUES (1, 's-1', 'FS', NULL, 0, '/', 1, NULL, '/staging');
INSERT INTO locations_location (id, uuid, purpose, relative_path, description, quota, used, enabled, space_id)
  VALUES (1, 'l-1', 'AS', 'aips', NULL, NULL, 0, 1, 's-1');
INSERT INTO locations_pipeline (id, uuid, description, remote_name, api_username, api_key, enabled)
  VALUES (1, 'p-1', NULL, NULL, NULL, NULL, 1);
)sql";

class DbTest : public ::testing::Test {
 protected:
  // Creates the database and loads the DDL, then each of `seeds`. Call
  // from SetUpTestSuite; pair with Close in TearDownTestSuite.
  static void Open(std::initializer_list<std::string_view> seeds) {
    if (testsupport::ServerPort().empty()) return;
    auto db = testsupport::TestDatabase::Create("korrin_models_test", seeds);
    ASSERT_TRUE(db) << db.error().message();
    db_ = db->release();
    pool_ = &db_->pool();
  }

  static void Close() {
    pool_ = nullptr;
    delete db_;
    db_ = nullptr;
  }

  // The test database's connection string, with `params` after "?".
  static std::string Dsn(std::string_view params = "parseTime=true") { return db_->Dsn(params); }

  void SetUp() override {
    if (pool_ == nullptr) GTEST_SKIP() << testsupport::kNoServer;
  }

  // The ids of a table's rows in order, as "1,2,3" ("" for none).
  std::string Ids(std::string_view table) {
    auto rows = pool_->Query(
        ctx_, "SELECT CAST(COALESCE(GROUP_CONCAT(id ORDER BY id), '') AS CHAR) FROM `" + std::string(table) + "`", {});
    EXPECT_TRUE(rows) << rows.error().message();
    if (!rows || rows->rows.size() != 1) return "?";
    const auto* text = std::get_if<std::string>(&rows->rows[0][0]);
    return text ? *text : "?";
  }

  static inline testsupport::TestDatabase* db_ = nullptr;
  static inline mysql::Pool* pool_ = nullptr;
  sql::Store store_;
  sql::Context ctx_{store_};
};

}  // namespace models::test_fixture
