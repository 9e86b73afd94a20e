#pragma once
// The tests' side of a real MariaDB: the server scripts/with-mariadb started
// (its port in KORRIN_TEST_MYSQL_PORT, user root without a password, on
// 127.0.0.1), SQL scripts run against it, and databases of a test's own,
// holding the generated tables and users that may read them.
//
// Tests without that variable skip themselves (ServerPort() is "" and
// TestDatabase::Create fails; check ServerPort() first and GTEST_SKIP() with
// kNoServer).

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/mysql/pool.h"
#include "lib/sql/executor.h"
#include "tests/support/files.h"

namespace testsupport {

// Why a test that needs the server skipped itself.
inline constexpr char kNoServer[] = "KORRIN_TEST_MYSQL_PORT is not set; run the tests under scripts/with-mariadb";

// The test server's port, or "" when the tests run without one.
std::string ServerPort();

// A connection string to the test server: `user` ("name" or
// "name:password") at `host`, database `database` (may be ""), and
// `params` after "?" unless empty.
std::string ServerDsn(std::string_view database, std::string_view params = "parseTime=true",
                      std::string_view user = "root", std::string_view host = "127.0.0.1");

// Runs each statement of `script` in order, one statement being the text
// up to a ";" that ends a line (or the end of the script); blank
// statements are left out. Stops at the first that fails; the failure
// names the error and that statement. Each runs on its own on `executor`,
// so a session setting holds for the statements after it only where the
// executor keeps one connection (a mysql::Pool used by one thread does).
// ASSERT_TRUE(RunScript(pool, "...")).
testing::AssertionResult RunScript(sql::Executor& executor, std::string_view script);

// `bytes` as a SQL string literal: in quotes, a backslash or a quote
// escaped by a backslash, every other byte as it is. For the few statements
// that take no bound arguments, such as CREATE USER ... IDENTIFIED BY.
std::string SqlString(std::string_view bytes);

// A database on the test server of this test's own: made afresh with the
// generated tables (and what an earlier run left dropped first), and
// dropped with the users added to it when it goes. Its name is the prefix,
// the process id and, inside a test, the test's name, so tests running side
// by side (also from two builds) never share one.
//
// For one thread; it must outlive the uses of pool() and admin().
class TestDatabase {
 public:
  // Creates the database, loads the generated DDL (the build tree's
  // generated/schema.sql, from KORRIN_BUILD_DIR) and then each of `seeds`
  // in order on pool(). Fails without a server or when a statement fails.
  static core::Result<std::unique_ptr<TestDatabase>> Create(std::string_view prefix,
                                                            std::initializer_list<std::string_view> seeds = {});

  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  // Drops the database and every user AddUser made; a failure there is a
  // test failure.
  ~TestDatabase();

  const std::string& name() const { return name_; }
  // A connection string to this database, as root or as `user:password`.
  std::string Dsn(std::string_view params = "parseTime=true") const { return ServerDsn(name_, params); }
  std::string UserDsn(std::string_view user, std::string_view password,
                      std::string_view params = "parseTime=true") const;

  // A pool on this database as root (one connection, so session settings
  // carry on), and one on the server without a database.
  mysql::Pool& pool() { return *pool_; }
  mysql::Pool& admin() { return *admin_; }

  // A new user that logs in with `password` (any bytes) from the loopback
  // address under either name the server may know it by, and may only read
  // this database. Returns its name; a failure is a test failure.
  std::string AddUser(std::string_view password);

 private:
  TestDatabase(std::string name, std::string user_prefix, std::unique_ptr<mysql::Pool> admin)
      : name_(std::move(name)), user_prefix_(std::move(user_prefix)), admin_(std::move(admin)) {}

  std::string name_;
  std::string user_prefix_;  // the prefix and the process id
  std::unique_ptr<mysql::Pool> admin_;
  std::unique_ptr<mysql::Pool> pool_;
  std::vector<std::string> accounts_;  // 'user'@'host' of every user added
};

// A MariaDB of a test's own (scripts/services/mariadb), for tests that
// change what the shared server must keep (its global settings, its
// sessions) or need one set up otherwise: started on a free loopback port
// in a temporary directory of its own, stopped and removed when this goes.
// User root without a password, as on the shared server. For one thread.
class OwnServer {
 public:
  // Starts the server, passing `options` (such as "--tls") to the script.
  // A port taken by another process meanwhile makes it try another.
  static core::Result<std::unique_ptr<OwnServer>> Start(std::vector<std::string> options = {});

  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;
  ~OwnServer();

  const std::string& port() const { return port_; }
  // The server's directory (its data, socket, log and, with --tls, tls/).
  std::filesystem::path dir() const { return tmp_.path() / "server"; }

 private:
  OwnServer() = default;

  TempDir tmp_{"korrin-server."};
  std::string port_;
};

}  // namespace testsupport
