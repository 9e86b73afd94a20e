#pragma once
// A test fixture for data-model tests against a real MariaDB: a database of
// its own for each test process (CTest runs every test in a process of its
// own, several at once), loaded with the generated DDL and a seed script.
// The server comes from KORRIN_TEST_MYSQL_PORT (see scripts/with-mariadb);
// without it every test skips itself. For one thread, like the pool.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "database/tessel/models/package.h"
#include "lib/mysql/pool.h"
#include "tests/support/files.h"

namespace models::testing {

class DbTest : public ::testing::Test {
 protected:
  // Creates the database and loads the DDL, then `seed`. Call from
  // SetUpTestSuite; pair with Close in TearDownTestSuite.
  static void Open(std::string_view seed) {
    const char* port = std::getenv("KORRIN_TEST_MYSQL_PORT");
    const char* build = std::getenv("KORRIN_BUILD_DIR");
    if (port == nullptr || build == nullptr) return;
    port_ = port;
    sql::Store store;
    sql::Context ctx(store);
    auto admin = mysql::Pool::Open("root@tcp(127.0.0.1:" + port_ + ")/");
    ASSERT_TRUE(admin) << admin.error().message();
    RunScript(**admin, ctx, "DROP DATABASE IF EXISTS " + Database() + ";\nCREATE DATABASE " + Database() + ";\n");
    auto pool = mysql::Pool::Open(Dsn());
    ASSERT_TRUE(pool) << pool.error().message();
    RunScript(**pool, ctx, testsupport::ReadAll(std::string(build) + "/generated/schema.sql"));
    RunScript(**pool, ctx, std::string(seed));
    pool_ = pool->release();
  }

  static void Close() {
    if (pool_ != nullptr) {
      sql::Store store;
      sql::Context ctx(store);
      (void)pool_->Exec(ctx, "DROP DATABASE " + Database(), {});
    }
    delete pool_;
    pool_ = nullptr;
  }

  // The test database's connection string, with `params` after "?".
  static std::string Dsn(std::string_view params = "parseTime=true") {
    return "root@tcp(127.0.0.1:" + port_ + ")/" + Database() + (params.empty() ? "" : "?") + std::string(params);
  }

  void SetUp() override {
    if (pool_ == nullptr) GTEST_SKIP() << "KORRIN_TEST_MYSQL_PORT is not set; run the tests under scripts/with-mariadb";
  }

  // Runs every ";"-ended statement of a script.
  static void RunScript(mysql::Pool& pool, sql::Context& ctx, const std::string& script) {
    size_t start = 0;
    while (true) {
      const size_t end = script.find(";\n", start);
      const std::string stmt = script.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (stmt.find_first_not_of(" \n") != std::string::npos) {
        auto r = pool.Exec(ctx, stmt, {});
        ASSERT_TRUE(r) << r.error().message() << "\n" << stmt;
      }
      if (end == std::string::npos) break;
      start = end + 2;
    }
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

  static const std::string& Database() {
    static const std::string name = "korrin_models_test_" + std::to_string(::getpid());
    return name;
  }

  static inline std::string port_;
  static inline mysql::Pool* pool_ = nullptr;
  sql::Store store_;
  sql::Context ctx_{store_};
};

}  // namespace models::testing
