#pragma once
// The tests' side of a real MariaDB: the server scripts/with-mariadb started
// (its port in KORRIN_TEST_MYSQL_PORT, user root without a password, on
// 127.0.0.1) or one of a test's own, SQL scripts run against it, and
// databases of a test's own on either, holding the generated tables, the
// packages a test seeds and users that may read them.
//
// Tests without that variable skip themselves (ServerPort() is "" and
// TestDatabase::Create fails; check ServerPort() first and GTEST_SKIP() with
// kNoServer).

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A MariaDB the tests log in to as root without a password over the
// loopback: the shared one (SharedServer) or one of a test's own
// (OwnServer::server).
struct Server {
  std::string port = {};    // "" when there is none
  std::string params = {};  // what every root session to it needs, such as "tls=skip-verify"; may be ""
  std::string address = "127.0.0.1";  // where it listens

  // A connection string to it: `user` ("name" or "name:password") at
  // `host` (by default its address), database `database` (may be ""), and
  // after "?" this server's params and `params`, unless both are empty.
  std::string Dsn(std::string_view database, std::string_view params = "parseTime=true",
                  std::string_view user = "root", std::string_view host = {}) const;
};

// The server scripts/with-mariadb started; its port is "" without one.
Server SharedServer();

// A connection string to the shared server: SharedServer().Dsn(...).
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

// What a user TestDatabase::AddUser makes may do, and how many sessions
// the server grants it.
struct UserRights {
  std::string privileges = "SELECT";  // on the test's database, as GRANT names them ("SELECT", "ALL", ...)
  std::string limits = {};            // resource limits, as after CREATE USER ... WITH ("MAX_USER_CONNECTIONS 2"), or ""
};

// A package TestDatabase::AddPackages adds: its stored path and, if it has
// one, its stored date ("2024-05-01 10:00:00").
struct Package {
  std::string path;
  std::optional<std::string> stored_date = std::nullopt;
};

// A database of this test's own on a test server (the shared one unless
// another is given): made afresh with the generated tables (and what an
// earlier run left dropped first), and dropped with the users added to it
// when it goes. Its name is the prefix, the process id and, inside a test,
// the test's name, so tests running side by side (also from two builds)
// never share one.
//
// For one thread; it must outlive the uses of pool() and admin(), and the
// server must outlive it.
class TestDatabase {
 public:
  // Whether the database starts with the generated tables or empty.
  enum class Tables { kGenerated, kNone };

  // Creates the database on `server`, loads the generated DDL (the build
  // tree's generated/schema.sql, from KORRIN_BUILD_DIR) unless `tables` is
  // kNone, and then each of `seeds` in order on pool(). Fails without a
  // server or when a statement fails.
  static core::Result<std::unique_ptr<TestDatabase>> Create(std::string_view prefix,
                                                            std::initializer_list<std::string_view> seeds = {},
                                                            const Server& server = SharedServer(),
                                                            Tables tables = Tables::kGenerated);

  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  // Ends the sessions still on the database or of its users, and drops the
  // database and every user AddUser made; a failure there is a test
  // failure.
  ~TestDatabase();

  const std::string& name() const { return name_; }
  const Server& server() const { return server_; }
  // A connection string to this database, as root or as `user:password`
  // (with the server's own params).
  std::string Dsn(std::string_view params = "parseTime=true") const { return server_.Dsn(name_, params); }
  std::string UserDsn(std::string_view user, std::string_view password,
                      std::string_view params = "parseTime=true") const;

  // A pool on this database as root (one connection, so session settings
  // carry on), and one on the server without a database.
  mysql::Pool& pool() { return *pool_; }
  mysql::Pool& admin() { return *admin_; }

  // A new user that logs in with `password` (any bytes; "" for none) from
  // the loopback address under either name the server may know it by, with
  // `rights` on this database only (by default it may only read it, with
  // no limits). Returns its name; a failure is a test failure.
  std::string AddUser(std::string_view password = "", const UserRights& rights = {});

  // Adds one row to locations_package for each of `packages`, in order (ids
  // counting up as the table's do, uuids "pkg-1", "pkg-2", ... over every
  // call), with its path and date, and the table's other required columns
  // set alike: size 0, type AIP, status UPLOADED, at a location that does
  // not exist (foreign key checks are off for these statements only). Runs
  // on pool(). ASSERT_TRUE(db->AddPackages(...)).
  testing::AssertionResult AddPackages(const std::vector<Package>& packages);

 private:
  TestDatabase(std::string name, std::string user_prefix, Server server, std::unique_ptr<mysql::Pool> admin)
      : name_(std::move(name)), user_prefix_(std::move(user_prefix)), server_(std::move(server)), admin_(std::move(admin)) {}

  std::string name_;
  std::string user_prefix_;  // the prefix and the process id
  Server server_;
  std::unique_ptr<mysql::Pool> admin_;
  std::unique_ptr<mysql::Pool> pool_;
  std::vector<std::string> users_;     // the name of every user added
  std::vector<std::string> accounts_;  // 'user'@'host' of every user added
  int packages_ = 0;                   // added by AddPackages so far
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

  // Two servers set up alike, as nodes made from one image are: one port
  // (the first on 127.0.0.1, the second on 127.0.0.2), one data directory
  // path (the second runs in a mount namespace of its own, where its
  // directory is mounted on the first one's), one host name and server_id,
  // and started in the same second, so that neither says anything of itself
  // that the other does not. Needs the right to make a mount namespace
  // (root) and the address 127.0.0.2 (see WhyNoTwins). The second must go
  // before the first (as a pair's members go); neither may Restart().
  static core::Result<std::pair<std::unique_ptr<OwnServer>, std::unique_ptr<OwnServer>>> StartTwins();
  // Why StartTwins cannot work on this machine, or "" where it can.
  static std::string WhyNoTwins();

  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;
  ~OwnServer();

  const std::string& port() const { return port_; }
  // Shuts the server down and starts it again from its directory on the
  // same port: a new run of it (session ids count from the start again),
  // with its data and users kept. Global settings made with SET GLOBAL are
  // back at their defaults. Clients' sessions end, as at any shutdown.
  core::Status Restart();
  // The server as TestDatabase takes it: a server started with --tls takes
  // only encrypted sessions, so root's ask for one without checking the
  // certificate.
  Server server() const { return {port_, tls_ ? "tls=skip-verify" : "", address_}; }
  // The server's directory (its data, socket, log and, with --tls, tls/).
  std::filesystem::path dir() const { return tmp_.path() / "server"; }

 private:
  OwnServer() = default;

  TempDir tmp_{"korrin-server."};
  std::string port_;
  std::string address_ = "127.0.0.1";
  bool tls_ = false;  // started with --tls
};

}  // namespace testsupport
