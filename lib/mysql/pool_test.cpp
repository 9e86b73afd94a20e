// Tests against a real server, found through KORRIN_TEST_MYSQL_PORT (host
// 127.0.0.1, user root, no password), as scripts/with-mariadb provides.
// Each test has an empty database of its own, dropped with the users it
// adds when the test ends, and pools of its own, so its own connections
// and temporary tables.
#include "lib/mysql/pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "lib/sql/store.h"
#include "tests/support/frozen_server.h"
#include "tests/support/listener.h"
#include "tests/support/login_relay.h"
#include "tests/support/mysql_server.h"
#include "tests/support/wait.h"

namespace mysql {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::kPatience;
using testsupport::WaitFor;
using values::Value;

values::Time At(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
  using namespace std::chrono;
  return values::Time{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} +
         microseconds{us};
}

// A statement that runs on the server until it is told to stop, like a
// long scan: unlike SLEEP(), it does not notice that its client has gone.
// `marker` finds it in the process list.
std::string Endless(std::string_view marker) {
  return "SELECT BENCHMARK(1000000000000, MD5('" + std::string(marker) + "'))";
}

// How many statements with `marker` run on the server, seen from `admin`.
// Executing ones only: the process list shows a statement's text while it
// is prepared, too, before its execution is sent.
std::string RunningWith(std::string_view marker) {
  return "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND COMMAND = 'Execute' "
         "AND INFO LIKE '%BENCHMARK%" + std::string(marker) + "%'";
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testsupport::ServerPort();
    if (port_.empty()) GTEST_SKIP() << testsupport::kNoServer;
    auto db = testsupport::TestDatabase::Create("kpool", {}, testsupport::SharedServer(),
                                                testsupport::TestDatabase::Tables::kNone);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
  }
  void TearDown() override { db_.reset(); }

  // A DSN for the test's database: `user` is "user" or "user:password".
  std::string Dsn(std::string_view params = "parseTime=true", std::string_view user = "root",
                  std::string_view host = "127.0.0.1") const {
    return testsupport::ServerDsn(db_->name(), params, user, host);
  }

  std::unique_ptr<Pool> Open(const std::string& dsn) {
    auto pool = Pool::Open(dsn);
    EXPECT_TRUE(pool.has_value()) << pool.error().message();
    return pool ? std::move(*pool) : nullptr;
  }

  sql::Rows Query(sql::Executor& pool, std::string_view text, std::vector<Value> args = {}) {
    auto rows = pool.Query(ctx_, text, args);
    EXPECT_TRUE(rows.has_value()) << text << ": " << rows.error().message();
    return rows ? std::move(*rows) : sql::Rows{};
  }

  // The single cell of a one-row, one-column result.
  Value One(Pool& pool, std::string_view text, std::vector<Value> args = {}) {
    sql::Rows rows = Query(pool, text, std::move(args));
    EXPECT_EQ(rows.rows.size(), 1u) << text;
    EXPECT_EQ(rows.columns.size(), 1u) << text;
    return rows.rows.empty() || rows.rows[0].empty() ? Value() : rows.rows[0][0];
  }

  sql::ExecResult Exec(Pool& pool, std::string_view text, std::vector<Value> args = {}) {
    auto r = pool.Exec(ctx_, text, args);
    EXPECT_TRUE(r.has_value()) << text << ": " << r.error().message();
    return r ? *r : sql::ExecResult{};
  }

  // A counter of this connection's session status.
  int64_t SessionStatus(Pool& pool, std::string_view name) {
    Value v = One(pool, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = ?",
                  {std::string(name)});
    int64_t n = -1;
    EXPECT_TRUE(values::Scan(v, n).has_value());
    return n;
  }

  std::string port_;
  std::unique_ptr<testsupport::TestDatabase> db_;
  sql::Store store_;
  sql::Context ctx_{store_};
};

TEST_F(PoolTest, OpenParsesWithoutConnecting) {
  // Nothing listens on port 1, and opening still succeeds: it only parses.
  auto pool = Pool::Open("root@tcp(127.0.0.1:1)/x?parseTime=true");
  ASSERT_TRUE(pool.has_value());
  EXPECT_TRUE((*pool)->config().parse_time);

  auto bad = Pool::Open("root:hunter2@tcp(127.0.0.1:1)/x?sslmode=on");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid connection string: unknown parameter \"sslmode\"");
}

TEST_F(PoolTest, PingConnectsAndPingsAgain) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  auto first = pool->Ping();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = pool->Ping();
  EXPECT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(std::get<std::string>(One(*pool, "SELECT DATABASE()")), db_->name());
}

TEST_F(PoolTest, QueryConnectsWithoutPing) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  EXPECT_EQ(std::get<int64_t>(One(*pool, "SELECT 1 + 1 AS two")), 2);
}

TEST_F(PoolTest, RefusedLoginNeverShowsThePassword) {
  // The separators of the connection string inside the password.
  const std::string password = "S3cret:p@ss-" + std::to_string(::getpid());
  const std::string user = db_->AddUser(password, {.privileges = "ALL"});

  auto good = Open(Dsn("", user + ":" + password));
  ASSERT_TRUE(good);
  auto ok = good->Ping();
  EXPECT_TRUE(ok.has_value()) << ok.error().message();

  const std::string wrong = "Wr0ng:p@ss-" + std::to_string(::getpid());
  auto refused = Open(Dsn("", user + ":" + wrong));
  ASSERT_TRUE(refused);
  auto st = refused->Ping();
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), StartsWith("Error 1045 (28000): Access denied for user '" + user + "'@"));
  EXPECT_THAT(st.error().message(), HasSubstr("(using password: YES)"));
  EXPECT_THAT(st.error().message(), Not(HasSubstr(wrong)));
  EXPECT_THAT(st.error().message(), Not(HasSubstr(password)));

  // A query on a pool whose login fails reports the same error.
  auto rows = refused->Query(ctx_, "SELECT 1", {});
  ASSERT_FALSE(rows.has_value());
  EXPECT_THAT(rows.error().message(), StartsWith("Error 1045 (28000): "));
}

TEST_F(PoolTest, UnreachableServer) {
  auto pool = Open("root:Unre@chable1@tcp(127.0.0.1:1)/x?timeout=5s");
  ASSERT_TRUE(pool);
  auto st = pool->Ping();
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), StartsWith("Error 2002 (HY000): Can't connect to server on '127.0.0.1'"));
  EXPECT_THAT(st.error().message(), Not(HasSubstr("Unre@chable1")));
  // Still unreachable on the next call, with the same text: a failed
  // connection leaves nothing half-open behind.
  auto again = pool->Ping();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), st.error().message());
}

TEST_F(PoolTest, UnknownDatabase) {
  auto pool = Open("root@tcp(127.0.0.1:" + port_ + ")/korrin_no_such_db");
  ASSERT_TRUE(pool);
  auto st = pool->Ping();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "Error 1049 (42000): Unknown database 'korrin_no_such_db'");
}

TEST_F(PoolTest, LocalhostGoesOverTcp) {
  // The server's socket is in its private directory, so only TCP to the
  // test port can reach it; the port it reports proves which server it is.
  auto pool = Open(Dsn("parseTime=true", "root", "localhost"));
  ASSERT_TRUE(pool);
  auto st = pool->Ping();
  ASSERT_TRUE(st.has_value()) << st.error().message();
  int64_t port = 0;
  ASSERT_TRUE(values::Scan(One(*pool, "SELECT @@port"), port).has_value());
  EXPECT_EQ(std::to_string(port), port_);
}

TEST_F(PoolTest, ConnectionParametersReachTheConnector) {
  auto pool = Open(Dsn("charset=latin1&timeout=3s&readTimeout=500ms&writeTimeout=2s"));
  ASSERT_TRUE(pool);
  EXPECT_EQ(std::get<std::string>(One(*pool, "SELECT @@character_set_client")), "latin1");

  auto standard = Open(Dsn());
  ASSERT_TRUE(standard);
  EXPECT_EQ(std::get<std::string>(One(*standard, "SELECT @@character_set_client")), "utf8mb4");

  auto unknown = Open(Dsn("charset=korrin_nope"));
  ASSERT_TRUE(unknown);
  auto st = unknown->Ping();
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), HasSubstr("korrin_nope"));
}

// The server shows every statement with the pool's comment before it: a
// token of 32 hexadecimal digits, the same on each connection of one pool
// and another on each pool, and the connection's number.
TEST_F(PoolTest, EveryStatementShowsThePoolsComment) {
  const std::string own = "SELECT INFO FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()";
  const std::regex shown(R"(/\* ([0-9a-f]{32}):([0-9]+) \*/ (.*))");
  std::vector<std::pair<std::string, std::string>> marks;  // token, connection
  for (int round = 0; round < 2; ++round) {
    auto opened = Pool::Open(Dsn(), 2);
    ASSERT_TRUE(opened);
    auto first = (*opened)->Take();
    auto second = (*opened)->Take();
    ASSERT_TRUE(first && second);
    for (Pool::Session* session : {&*first, &*second}) {
      std::string text;
      ASSERT_TRUE(values::Scan(Query(*session, own).rows.at(0).at(0), text));
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, shown) && m[3] == own) << text;
      marks.emplace_back(m[1], m[2]);
    }
  }
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[0].first, marks[1].first);
  EXPECT_EQ(marks[2].first, marks[3].first);
  EXPECT_NE(marks[0].first, marks[2].first);
  EXPECT_NE(marks[0].second, marks[1].second);
}

TEST_F(PoolTest, PreparedStatementsAreReused) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  const int64_t before = SessionStatus(*pool, "COM_STMT_PREPARE");
  for (int64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(std::get<int64_t>(One(*pool, "SELECT CAST(? AS SIGNED) * 2", {i})), 2 * i);
  }
  // One prepare for the five runs; the status query itself was prepared
  // before the first count was read.
  EXPECT_EQ(SessionStatus(*pool, "COM_STMT_PREPARE") - before, 1);
}

TEST_F(PoolTest, StatementCacheClosesTheOldest) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  const int64_t closed_before = SessionStatus(*pool, "COM_STMT_CLOSE");
  const size_t extra = 10;
  for (size_t i = 0; i < Pool::kStatementCacheSize + extra; ++i) {
    One(*pool, "SELECT " + std::to_string(i));
  }
  // Closed: the status query (older than every select), the `extra` oldest
  // selects, and one more to make room for the status query again.
  EXPECT_EQ(SessionStatus(*pool, "COM_STMT_CLOSE") - closed_before, static_cast<int64_t>(extra + 2));
  // An evicted statement is prepared anew.
  EXPECT_EQ(std::get<int64_t>(One(*pool, "SELECT 0")), 0);
}

TEST_F(PoolTest, EveryArgumentKindRoundTrips) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  Exec(*pool,
       "CREATE TEMPORARY TABLE kinds (id INT AUTO_INCREMENT PRIMARY KEY, b BOOL, i32 INT, i64 BIGINT, "
       "u16 SMALLINT UNSIGNED, u32 INT UNSIGNED, u64 BIGINT UNSIGNED, d DOUBLE, s VARCHAR(100), "
       "t DATETIME(6), bin VARBINARY(100), txt TEXT, bl BLOB, n INT)");
  const std::string text("h\xC3\xA9llo 'x' \"q\" \\ \0 end", 22);
  const values::Bytes bytes{std::string("\x00\xFF\x01 \x80", 5)};
  const values::Time when = At(2024, 5, 1, 10, 20, 30, 123456);
  const std::vector<Value> args = {
      true,
      std::numeric_limits<int32_t>::min(),
      std::numeric_limits<int64_t>::min(),
      std::numeric_limits<uint16_t>::max(),
      std::numeric_limits<uint32_t>::max(),
      std::numeric_limits<uint64_t>::max(),
      -3.25e-7,
      text,
      when,
      bytes,
      std::string("text column"),
      values::Bytes{"blob column"},
      std::monostate{},
  };
  sql::ExecResult inserted =
      Exec(*pool, "INSERT INTO kinds (b, i32, i64, u16, u32, u64, d, s, t, bin, txt, bl, n) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           args);
  EXPECT_EQ(inserted.rows_affected, 1u);
  EXPECT_EQ(inserted.last_insert_id, 1u);

  sql::Rows rows = Query(*pool, "SELECT b, i32, i64, u16, u32, u64, d, s, t, bin, txt, bl, n FROM kinds");
  EXPECT_EQ(rows.columns, (std::vector<std::string>{"b", "i32", "i64", "u16", "u32", "u64", "d", "s", "t", "bin",
                                                    "txt", "bl", "n"}));
  ASSERT_EQ(rows.rows.size(), 1u);
  const std::vector<Value> want = {
      int64_t{1},
      int64_t{std::numeric_limits<int32_t>::min()},
      std::numeric_limits<int64_t>::min(),
      uint64_t{std::numeric_limits<uint16_t>::max()},
      uint64_t{std::numeric_limits<uint32_t>::max()},
      std::numeric_limits<uint64_t>::max(),
      -3.25e-7,
      text,
      when,
      bytes,
      std::string("text column"),
      values::Bytes{"blob column"},
      std::monostate{},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows.rows[0][i], want[i]) << rows.columns[i];
  }
}

TEST_F(PoolTest, NullsEverywhere) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  Exec(*pool,
       "CREATE TEMPORARY TABLE nulls (i INT, u BIGINT UNSIGNED, d DOUBLE, c DECIMAL(5,2), s VARCHAR(5), "
       "t DATETIME, tm TIME, bin VARBINARY(5))");
  std::vector<Value> args(8, std::monostate{});
  Exec(*pool, "INSERT INTO nulls VALUES (?, ?, ?, ?, ?, ?, ?, ?)", args);
  sql::Rows rows = Query(*pool, "SELECT *, NULL AS nothing FROM nulls");
  ASSERT_EQ(rows.rows.size(), 1u);
  ASSERT_EQ(rows.rows[0].size(), 9u);
  for (size_t i = 0; i < rows.rows[0].size(); ++i) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows.rows[0][i])) << rows.columns[i];
  }
  // A NULL argument compares as SQL NULL, not as zero or empty text.
  EXPECT_EQ(One(*pool, "SELECT ? IS NULL", {std::monostate{}}), Value(int64_t{1}));
}

TEST_F(PoolTest, UnsignedArgumentsAboveTheSignedRange) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  const uint64_t big64 = uint64_t{1} << 63;
  const uint32_t big32 = uint32_t{1} << 31;
  EXPECT_EQ(One(*pool, "SELECT ? > 9223372036854775807", {big64}), Value(int64_t{1}));
  EXPECT_EQ(One(*pool, "SELECT CAST(? AS UNSIGNED)", {big64}), Value(big64));
  EXPECT_EQ(One(*pool, "SELECT ? > 2147483647", {big32}), Value(int64_t{1}));
  EXPECT_EQ(One(*pool, "SELECT ? = 65535", {uint16_t{65535}}), Value(int64_t{1}));
  EXPECT_EQ(One(*pool, "SELECT ? < 0", {int32_t{-5}}), Value(int64_t{1}));
  EXPECT_EQ(One(*pool, "SELECT ? < 0", {false}), Value(int64_t{0}));

  Exec(*pool, "CREATE TEMPORARY TABLE big (u BIGINT UNSIGNED, i INT UNSIGNED)");
  Exec(*pool, "INSERT INTO big VALUES (?, ?)", {big64, big32});
  sql::Rows rows = Query(*pool, "SELECT u, i FROM big WHERE u = ?", {big64});
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0], Value(big64));
  EXPECT_EQ(rows.rows[0][1], Value(uint64_t{big32}));
}

TEST_F(PoolTest, NumberAndTextColumnKinds) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  Exec(*pool,
       "CREATE TEMPORARY TABLE nums (t TINYINT, tu TINYINT UNSIGNED, m MEDIUMINT, y YEAR, f FLOAT, "
       "c DECIMAL(6,2), bits BIT(12), e ENUM('on','off'), j JSON)");
  Exec(*pool, "INSERT INTO nums VALUES (-128, 255, -8388608, 2024, 0.5, -12.50, b'101000000001', 'off', '{\"a\":1}')");
  sql::Rows rows = Query(*pool, "SELECT * FROM nums");
  ASSERT_EQ(rows.rows.size(), 1u);
  const std::vector<Value> want = {
      int64_t{-128}, uint64_t{255},         int64_t{-8388608},
      // YEAR is unsigned on the wire.
      uint64_t{2024}, 0.5,                  std::string("-12.50"),
      values::Bytes{std::string("\x0A\x01", 2)}, std::string("off"), std::string("{\"a\":1}"),
  };
  ASSERT_EQ(rows.rows[0].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rows.rows[0][i], want[i]) << rows.columns[i];
}

TEST_F(PoolTest, ColumnNamesAreTheSelectListNames) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  Exec(*pool, "CREATE TEMPORARY TABLE named (id INT, current_path VARCHAR(10))");
  Exec(*pool, "INSERT INTO named VALUES (1, 'a')");
  sql::Rows rows =
      Query(*pool, "SELECT `named`.`id` AS `id`, `named`.`current_path` AS `the path`, 1 + 1, id AS `ünï` "
                   "FROM `named` AS `named`");
  EXPECT_EQ(rows.columns, (std::vector<std::string>{"id", "the path", "1 + 1", "ünï"}));
}

TEST_F(PoolTest, EmptyResultKeepsItsColumns) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  Exec(*pool, "CREATE TEMPORARY TABLE empty (id INT, path VARCHAR(10))");
  sql::Rows rows = Query(*pool, "SELECT id, path FROM empty WHERE path LIKE ?", {std::string("%x%")});
  EXPECT_EQ(rows.columns, (std::vector<std::string>{"id", "path"}));
  EXPECT_TRUE(rows.rows.empty());
}

TEST_F(PoolTest, StatementWithoutResult) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  Exec(*pool, "CREATE TEMPORARY TABLE few (id INT AUTO_INCREMENT PRIMARY KEY, v INT)");
  sql::ExecResult r = Exec(*pool, "INSERT INTO few (v) VALUES (?), (?), (?)", {1, 2, 3});
  EXPECT_EQ(r.rows_affected, 3u);
  EXPECT_EQ(r.last_insert_id, 1u);
  EXPECT_EQ(Exec(*pool, "UPDATE few SET v = v + 10 WHERE v >= ?", {2}).rows_affected, 2u);
  // Query on a statement without a result gives no columns and no rows.
  sql::Rows rows = Query(*pool, "DELETE FROM few WHERE v > ?", {10});
  EXPECT_TRUE(rows.columns.empty());
  EXPECT_TRUE(rows.rows.empty());
  EXPECT_EQ(std::get<int64_t>(One(*pool, "SELECT COUNT(*) FROM few")), 1);
  // Exec on a select discards its rows and leaves the connection usable.
  Exec(*pool, "SELECT * FROM few");
  EXPECT_EQ(std::get<int64_t>(One(*pool, "SELECT v FROM few")), 1);
}

TEST_F(PoolTest, ManyRowsAndLongValues) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  Exec(*pool, "CREATE TEMPORARY TABLE longs (id INT, s LONGTEXT, b LONGBLOB)");
  // Lengths that differ row to row, the longest in the middle.
  const std::vector<size_t> lengths = {0, 1, 300, 1 << 20, 17, 70000};
  for (size_t i = 0; i < lengths.size(); ++i) {
    std::string s(lengths[i], static_cast<char>('a' + i));
    Exec(*pool, "INSERT INTO longs VALUES (?, ?, ?)",
         {static_cast<int32_t>(i), s, values::Bytes{std::string(lengths[i], static_cast<char>(i))}});
  }
  sql::Rows rows = Query(*pool, "SELECT id, s, b FROM longs ORDER BY id");
  ASSERT_EQ(rows.rows.size(), lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(std::get<std::string>(rows.rows[i][1]), std::string(lengths[i], static_cast<char>('a' + i)));
    EXPECT_EQ(std::get<values::Bytes>(rows.rows[i][2]).data, std::string(lengths[i], static_cast<char>(i)));
  }
}

class TemporalTest : public PoolTest {
 protected:
  void Fill(Pool& pool) {
    Exec(pool,
         "CREATE TEMPORARY TABLE times (id INT PRIMARY KEY, d DATE, dt DATETIME, dt3 DATETIME(3), "
         "ts TIMESTAMP(6) NULL, tm TIME(2))");
    Exec(pool,
         "INSERT INTO times VALUES "
         "(1, '2024-05-01', '2024-05-01 10:20:30', '2024-05-01 10:20:30.5', '2024-05-01 10:20:30.000001', "
         "'-838:59:59'), "
         "(2, '1969-12-31', '1000-01-01 00:00:00', '9999-12-31 23:59:59.999', '2037-12-31 23:59:59.999999', "
         "'12:34:56.78'), "
         "(3, '0000-00-00', '0000-00-00 00:00:00', '2024-02-29 00:00:00', NULL, '00:00:00')");
  }
};

TEST_F(TemporalTest, ParseTimeGivesPointsInTime) {
  auto pool = Open(Dsn("parseTime=true"));
  ASSERT_TRUE(pool);
  Fill(*pool);
  sql::Rows rows = Query(*pool, "SELECT d, dt, dt3, ts, tm FROM times ORDER BY id");
  ASSERT_EQ(rows.rows.size(), 3u);
  const std::vector<std::vector<Value>> want = {
      {At(2024, 5, 1, 0, 0, 0), At(2024, 5, 1, 10, 20, 30), At(2024, 5, 1, 10, 20, 30, 500000),
       At(2024, 5, 1, 10, 20, 30, 1), std::string("-838:59:59.00")},
      {At(1969, 12, 31, 0, 0, 0), At(1000, 1, 1, 0, 0, 0), At(9999, 12, 31, 23, 59, 59, 999000),
       At(2037, 12, 31, 23, 59, 59, 999999), std::string("12:34:56.78")},
      // The zero date is the zero point.
      {values::Time{}, values::Time{}, At(2024, 2, 29, 0, 0, 0), std::monostate{}, std::string("00:00:00.00")},
  };
  for (size_t r = 0; r < want.size(); ++r) {
    for (size_t c = 0; c < want[r].size(); ++c) {
      EXPECT_EQ(rows.rows[r][c], want[r][c]) << "row " << r << " column " << rows.columns[c];
    }
  }
}

TEST_F(TemporalTest, WithoutParseTimeTheServersTextForms) {
  auto pool = Open(Dsn(""));
  ASSERT_TRUE(pool);
  Fill(*pool);
  // Each column beside the server's own text of it.
  sql::Rows rows = Query(*pool,
                         "SELECT d, CAST(d AS CHAR), dt, CAST(dt AS CHAR), dt3, CAST(dt3 AS CHAR), ts, "
                         "CAST(ts AS CHAR), tm, CAST(tm AS CHAR) FROM times ORDER BY id");
  ASSERT_EQ(rows.rows.size(), 3u);
  for (const auto& row : rows.rows) {
    for (size_t c = 0; c < row.size(); c += 2) {
      EXPECT_EQ(row[c], row[c + 1]) << rows.columns[c];
    }
  }
  EXPECT_EQ(rows.rows[0][4], Value(std::string("2024-05-01 10:20:30.500")));
  EXPECT_EQ(rows.rows[2][2], Value(std::string("0000-00-00 00:00:00")));

  // Text does not fit a point-in-time field.
  values::Time t;
  auto st = values::Scan(rows.rows[0][2], t);
  EXPECT_FALSE(st.has_value());
}

TEST_F(TemporalTest, TimeArgumentsBindAsDatetime) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  Fill(*pool);
  EXPECT_EQ(One(*pool, "SELECT id FROM times WHERE dt3 = ?", {At(9999, 12, 31, 23, 59, 59, 999000)}),
            Value(int64_t{2}));
  EXPECT_EQ(One(*pool, "SELECT id FROM times WHERE d = ?", {At(1969, 12, 31, 0, 0, 0)}), Value(int64_t{2}));
  // Before the epoch, to the microsecond.
  const values::Time early = At(1901, 2, 3, 4, 5, 6, 7);
  EXPECT_EQ(One(*pool, "SELECT CAST(? AS DATETIME(6))", {early}), Value(early));
  EXPECT_EQ(One(*pool, "SELECT DATE_FORMAT(?, '%Y-%m-%d %H:%i:%s.%f')", {early}),
            Value(std::string("1901-02-03 04:05:06.000007")));
}

TEST_F(PoolTest, QueryErrors) {
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  auto missing = pool->Query(ctx_, "SELECT * FROM korrin_no_such_table", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "Error 1146 (42S02): Table '" + db_->name() + ".korrin_no_such_table' doesn't exist");

  std::vector<Value> one = {int64_t{1}};
  auto count = pool->Query(ctx_, "SELECT ?, ?", one);
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().message(), "sql: expected 2 arguments, got 1");

  Exec(*pool, "CREATE TEMPORARY TABLE uniq (id INT PRIMARY KEY)");
  Exec(*pool, "INSERT INTO uniq VALUES (?)", {7});
  std::vector<Value> seven = {int64_t{7}};
  auto dup = pool->Exec(ctx_, "INSERT INTO uniq VALUES (?)", seven);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "Error 1062 (23000): Duplicate entry '7' for key 'PRIMARY'");
  // The failed statement stays usable.
  EXPECT_EQ(Exec(*pool, "INSERT INTO uniq VALUES (?)", {8}).rows_affected, 1u);
}

// ---------------------------------------------------------------- several connections

int64_t Int(const Value& v) {
  int64_t n = -1;
  EXPECT_TRUE(values::Scan(v, n).has_value());
  return n;
}


// Callers at once get connections of their own up to the pool's size and
// wait beyond it; each connection prepares a statement once, however often
// it runs there.
TEST_F(PoolTest, ConcurrentCallersShareUpToTheSize) {
  for (size_t size : {1u, 3u}) {
    SCOPED_TRACE(size);
    auto opened = Pool::Open(Dsn(), size);
    ASSERT_TRUE(opened);
    Pool& pool = **opened;
    EXPECT_EQ(pool.max_connections(), size);
    // The session's own count of prepares, read by the statement itself.
    const std::string text =
        "SELECT SLEEP(0.2), CONNECTION_ID(), (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
        "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'), ?";
    std::vector<std::future<sql::Rows>> calls;
    for (int64_t i = 0; i < 6; ++i) {
      calls.push_back(std::async(std::launch::async, [&, i] { return Query(pool, text, {i}); }));
    }
    std::set<int64_t> connections;
    for (auto& call : calls) {
      sql::Rows rows = call.get();
      ASSERT_EQ(rows.rows.size(), 1u);
      connections.insert(Int(rows.rows[0][1]));
      EXPECT_EQ(Int(rows.rows[0][2]), 1);
    }
    EXPECT_EQ(connections.size(), size);
    EXPECT_EQ(pool.open_connections(), size);
  }
}

// One caller after another needs one connection, however large the pool:
// session state carries over and nothing more is opened.
TEST_F(PoolTest, OneCallerAtATimeKeepsOneConnection) {
  auto pool = Pool::Open(Dsn(), 4);
  ASSERT_TRUE(pool);
  ASSERT_TRUE((*pool)->Ping());
  const Value id = One(**pool, "SELECT CONNECTION_ID()");
  Exec(**pool, "CREATE TEMPORARY TABLE carried (id INT)");
  for (int64_t i = 0; i < 5; ++i) {
    Exec(**pool, "INSERT INTO carried VALUES (?)", {i});
    EXPECT_EQ(One(**pool, "SELECT CONNECTION_ID()"), id);
  }
  EXPECT_EQ(Int(One(**pool, "SELECT COUNT(*) FROM carried")), 5);
  EXPECT_EQ((*pool)->open_connections(), 1u);
}

// Interrupt() cuts a statement short at once, tells the server to stop it,
// and refuses every later call.
TEST_F(PoolTest, InterruptCutsRunningStatementsShort) {
  auto admin = Open(Dsn());
  ASSERT_TRUE(admin);
  for (size_t size : {1u, 2u}) {
    SCOPED_TRACE(size);
    auto opened = Pool::Open(Dsn(), size);
    ASSERT_TRUE(opened);
    Pool& pool = **opened;
    // Every connection open and idle.
    {
      std::vector<std::future<sql::Rows>> warm;
      for (size_t i = 0; i < size; ++i) {
        warm.push_back(std::async(std::launch::async, [&] { return Query(pool, "SELECT SLEEP(0.2)"); }));
      }
    }
    ASSERT_EQ(pool.open_connections(), size);
    const std::string marker = "interrupt-" + std::to_string(::getpid()) + "-" + std::to_string(size);
    // Far longer than the test waits, so that only a stop ends it in time.
    auto slow = std::async(std::launch::async, [&] { return pool.Query(ctx_, Endless(marker), {}); });
    const std::string running = RunningWith(marker);
    ASSERT_TRUE(WaitFor([&] { return Int(One(*admin, running)) == 1; })) << "the statement never reached the server";

    pool.Interrupt();
    ASSERT_EQ(slow.wait_for(kPatience), std::future_status::ready);
    auto cut = slow.get();
    ASSERT_FALSE(cut.has_value());
    EXPECT_THAT(cut.error().message(), StartsWith("Error 2013 (HY000): Lost connection"));
    // The server stopped it too, over the idle connection or, with none,
    // one opened for it: left alone it would notice the closed connection
    // only at the statement's end.
    EXPECT_TRUE(WaitFor([&] { return Int(One(*admin, running)) == 0; }));

    pool.Interrupt();  // once more: nothing changes
    auto after = pool.Query(ctx_, "SELECT 1", {});
    ASSERT_FALSE(after.has_value());
    EXPECT_TRUE(after.error().Is(Pool::ErrInterrupted()));
    EXPECT_EQ(after.error().message(), "sql: connection pool interrupted");
    auto ping = pool.Ping();
    ASSERT_FALSE(ping.has_value());
    EXPECT_TRUE(ping.error().Is(Pool::ErrInterrupted()));
    auto take = pool.Take();
    ASSERT_FALSE(take.has_value());
    EXPECT_TRUE(take.error().Is(Pool::ErrInterrupted()));
  }
}

// A statement whose connection was lost on this side (by its readTimeout)
// goes on on the server until Interrupt() tells the server to stop it.
TEST_F(PoolTest, InterruptStopsAStatementLostByItsReadTimeout) {
  auto admin = Open(Dsn());
  ASSERT_TRUE(admin);
  auto opened = Pool::Open(Dsn("readTimeout=1s"), 2);
  ASSERT_TRUE(opened);
  Pool& pool = **opened;
  const std::string marker = "lost-" + std::to_string(::getpid());
  auto lost = pool.Query(ctx_, Endless(marker), {});
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().message(), "Error 2013 (HY000): Lost connection to server during query");
  const std::string running = RunningWith(marker);
  EXPECT_EQ(Int(One(*admin, running)), 1) << "the server did not go on with it";
  pool.Interrupt();
  EXPECT_TRUE(WaitFor([&] { return Int(One(*admin, running)) == 0; })) << "the server was not told to stop it";
}

// A caller waiting for a connection when the pool is interrupted is
// refused too, instead of waiting on.
TEST_F(PoolTest, InterruptRefusesWaitingCallers) {
  auto opened = Pool::Open(Dsn(), 1);
  ASSERT_TRUE(opened);
  Pool& pool = **opened;
  auto slow = std::async(std::launch::async, [&] { return pool.Query(ctx_, "SELECT SLEEP(600)", {}); });
  // Once open, the one connection is the slow call's.
  ASSERT_TRUE(WaitFor([&] { return pool.open_connections() == 1; }));
  std::atomic<pid_t> waiter{0};
  auto waiting = std::async(std::launch::async, [&] {
    waiter = testsupport::ThisThread();
    return pool.Query(ctx_, "SELECT 2", {});
  });
  // Refused once it waits for the connection.
  ASSERT_TRUE(WaitFor([&] { return waiter != 0 && testsupport::ThreadWaits(waiter); }))
      << "the caller never waited for the connection";
  pool.Interrupt();
  ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
  auto refused = waiting.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(Pool::ErrInterrupted())) << refused.error().message();
  ASSERT_EQ(slow.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(slow.get().has_value());
}

// ---------------------------------------------------------------- what servers do

class ServerEndsTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    admin_ = Open(Dsn());
    ASSERT_TRUE(admin_);
  }
  // Ends a session from another one, as an idle time-out or a restart
  // would, and waits until the server has let it go.
  void EndSession(int64_t id) {
    Exec(*admin_, "KILL CONNECTION " + std::to_string(id));
    EXPECT_TRUE(WaitFor([&] {
      return Int(One(*admin_, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?", {id})) == 0;
    })) << "session " << id << " is still there";
  }
  std::unique_ptr<Pool> admin_;
};

// The server ends the pool's session between two calls: the next call finds
// it closed before it sends anything, and runs once on a new session, its
// statement prepared there again.
TEST_F(ServerEndsTest, ASessionEndedBetweenCallsIsReplaced) {
  const std::string table = "ended_between";
  Exec(*admin_, "CREATE TABLE " + table + " (v INT)");
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  const std::string id_query = "SELECT CONNECTION_ID()";
  const int64_t first = Int(One(*pool, id_query));

  EndSession(first);
  const int64_t second = Int(One(*pool, id_query));
  EXPECT_NE(second, first);

  EndSession(second);
  EXPECT_EQ(Exec(*pool, "INSERT INTO " + table + " VALUES (?)", {7}).rows_affected, 1u);
  EXPECT_EQ(Int(One(*admin_, "SELECT COUNT(*) FROM " + table)), 1);

  EndSession(Int(One(*pool, id_query)));
  auto ping = pool->Ping();
  EXPECT_TRUE(ping.has_value()) << ping.error().message();
  EXPECT_EQ(pool->open_connections(), 1u);
}

// Of two idle connections, the one used last has its session ended: the
// next call passes over it to the other one rather than open a new
// connection, and so does a session taken for a run of calls.
TEST_F(ServerEndsTest, AnEndedIdleConnectionGivesWayToALiveOne) {
  auto opened = Pool::Open(Dsn(), 2);
  ASSERT_TRUE(opened);
  Pool& pool = **opened;
  for (bool session : {false, true}) {
    SCOPED_TRACE(session ? "a session" : "a call");
    // Both open and idle; the one handed back last is at hand first.
    int64_t other = 0, last = 0;
    {
      auto handed_back_last = pool.Take();
      auto handed_back_first = pool.Take();
      ASSERT_TRUE(handed_back_last && handed_back_first);
      last = Int(Query(*handed_back_last, "SELECT CONNECTION_ID()").rows.at(0).at(0));
      other = Int(Query(*handed_back_first, "SELECT CONNECTION_ID()").rows.at(0).at(0));
    }
    EndSession(last);
    int64_t id = 0;
    if (session) {
      auto taken = pool.Take();
      ASSERT_TRUE(taken) << taken.error().message();
      id = Int(Query(*taken, "SELECT CONNECTION_ID()").rows.at(0).at(0));
    } else {
      id = Int(One(pool, "SELECT CONNECTION_ID()"));
    }
    EXPECT_EQ(id, other);
    EXPECT_EQ(pool.open_connections(), 1u);
  }
}

// A statement whose session ends while it runs fails with the lost
// connection and is not sent again (its sequence value is taken once); the
// connection is closed, and the next call runs on a new one.
TEST_F(ServerEndsTest, AStatementLostWhileRunningIsNotSentAgain) {
  const std::string seq = "lost_running";
  Exec(*admin_, "CREATE SEQUENCE " + seq);
  auto pool = Open(Dsn());
  ASSERT_TRUE(pool);
  const int64_t id = Int(One(*pool, "SELECT CONNECTION_ID()"));
  auto lost = std::async(std::launch::async, [&] {
    return pool->Query(ctx_, "SELECT NEXTVAL(" + seq + "), SLEEP(600)", {});
  });
  // Sleeping, so past the prepare and the sequence value taken: the text
  // shows while the statement is still being prepared.
  ASSERT_TRUE(WaitFor([&] {
    return Int(One(*admin_,
                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ? AND INFO LIKE '%SLEEP(600)%' "
                   "AND STATE = 'User sleep'",
                   {id})) == 1;
  }));
  Exec(*admin_, "KILL CONNECTION " + std::to_string(id));
  ASSERT_EQ(lost.wait_for(kPatience), std::future_status::ready) << "the statement was sent again";
  auto r = lost.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Error 2013 (HY000): Lost connection to server during query");
  EXPECT_EQ(pool->open_connections(), 0u);

  sql::Rows next = Query(*pool, "SELECT NEXTVAL(" + seq + "), CONNECTION_ID()");
  ASSERT_EQ(next.rows.size(), 1u);
  EXPECT_EQ(Int(next.rows[0][0]), 2);
  EXPECT_NE(Int(next.rows[0][1]), id);
}

// A user the server grants fewer sessions than the pool's size: callers
// beyond them wait for a connection instead of failing, and the pool stays
// at what it got. Only a refused first connection fails.
TEST_F(ServerEndsTest, CallersBeyondTheSessionsTheServerGrantsWait) {
  constexpr size_t kSize = 4;
  constexpr int kCallers = 6;
  for (int limit : {1, 2}) {
    SCOPED_TRACE(limit);
    const std::string user = db_->AddUser("", {.limits = "MAX_USER_CONNECTIONS " + std::to_string(limit)});

    auto opened = Pool::Open(Dsn("", user), kSize);
    ASSERT_TRUE(opened);
    Pool& pool = **opened;
    std::vector<std::future<core::Result<sql::Rows>>> calls;
    for (int i = 0; i < kCallers; ++i) {
      calls.push_back(std::async(std::launch::async, [&] { return pool.Query(ctx_, "SELECT SLEEP(0.5), CONNECTION_ID()", {}); }));
    }
    std::set<int64_t> sessions;
    for (auto& call : calls) {
      auto rows = call.get();
      ASSERT_TRUE(rows.has_value()) << rows.error().message();
      sessions.insert(Int(rows->rows.at(0).at(1)));
    }
    EXPECT_LE(sessions.size(), static_cast<size_t>(limit));
    EXPECT_LE(pool.open_connections(), static_cast<size_t>(limit));

    // With every session held elsewhere, a pool's first connection is
    // refused, and that is its error.
    std::vector<std::unique_ptr<Pool>> holders;
    opened->reset();
    // The server lets a closed session go in its own time.
    ASSERT_TRUE(WaitFor([&] {
      return Int(One(*admin_, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = ?", {user})) == 0;
    })) << "the pool's sessions are still there";
    for (int i = 0; i < limit; ++i) {
      holders.push_back(Open(Dsn("", user)));
      ASSERT_TRUE(holders.back()->Ping().has_value());
    }
    auto refused = Open(Dsn("", user));
    auto ping = refused->Ping();
    ASSERT_FALSE(ping.has_value());
    EXPECT_EQ(ping.error().message(), "Error 1226 (42000): User '" + user +
                                          "' has exceeded the 'max_user_connections' resource (current value: " +
                                          std::to_string(limit) + ")");
  }
}

// Where every login fails (here by its time-out, on a server that takes
// the connections in and never greets), each call fails with its own
// login's error, and none logs in again. (A later login that fails while a
// connection is open is no failure: see tests/korrin_tls_test.cpp.)
TEST_F(PoolTest, WhereEveryLoginFailsEachCallHasItsOwnError) {
  testsupport::LoopbackListener silent;
  ASSERT_NE(silent.port(), 0);
  auto opened = Pool::Open("root@tcp(127.0.0.1:" + std::to_string(silent.port()) + ")/x?timeout=1s", 3);
  ASSERT_TRUE(opened);
  std::vector<std::future<core::Status>> pings;
  for (int i = 0; i < 3; ++i) pings.push_back(std::async(std::launch::async, [&] { return (*opened)->Ping(); }));
  for (auto& ping : pings) {
    auto st = ping.get();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(),
              "Error 2013 (HY000): Lost connection to server at 'handshake: reading initial communication packet', "
              "system error: 110");
  }
  int dials = 0;
  while (silent.Accept(0ms).get() >= 0) ++dials;
  EXPECT_EQ(dials, 3);
}

// ---------------------------------------------------------------- servers that do not answer

// Every connection of `pool` (of `size`) open and idle.
void OpenEvery(Pool& pool, size_t size) {
  sql::Store store;
  sql::Context ctx(store);
  std::vector<std::future<core::Result<sql::Rows>>> calls;
  for (size_t i = 0; i < size; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return pool.Query(ctx, "SELECT SLEEP(0.2)", {}); }));
  }
  for (auto& call : calls) EXPECT_TRUE(call.get().has_value());
  EXPECT_EQ(pool.open_connections(), size);
}

// A login the server takes in but never answers ends by the connection
// string's time-out, with the connector's error, or else by Interrupt(),
// which also refuses the caller waiting for a connection meanwhile.
TEST_F(PoolTest, ALoginWithoutAnswerEndsByItsTimeOutOrByInterrupt) {
  // Either time-out bounds the wait for the greeting, and reads as one.
  for (const char* timeout : {"timeout=1s", "readTimeout=1s"}) {
    SCOPED_TRACE(timeout);
    testsupport::LoopbackListener silent;
    ASSERT_NE(silent.port(), 0);
    auto timed = Open("root@tcp(127.0.0.1:" + std::to_string(silent.port()) + ")/x?" + timeout);
    ASSERT_TRUE(timed);
    auto login = std::async(std::launch::async, [&] { return timed->Ping(); });
    const bool bounded = login.wait_for(kPatience) == std::future_status::ready;
    // One that was not bounded ends here.
    silent.Close();
    ASSERT_TRUE(bounded) << "the login was not bounded";
    auto ping = login.get();
    ASSERT_FALSE(ping.has_value());
    EXPECT_EQ(ping.error().message(),
              "Error 2013 (HY000): Lost connection to server at 'handshake: reading initial communication packet', "
              "system error: 110");
    EXPECT_FALSE(ping.error().Is(Pool::ErrInterrupted()));
  }
  {
    // "timeout" also bounds the dial, of a server whose host does not answer.
    testsupport::LoopbackListener full;
    const std::vector<testsupport::Fd> backlog = testsupport::FillBacklog(full);
    ASSERT_FALSE(backlog.empty());
    auto timed = Open("root@tcp(127.0.0.1:" + std::to_string(full.port()) + ")/x?timeout=1s");
    ASSERT_TRUE(timed);
    auto login = std::async(std::launch::async, [&] { return timed->Ping(); });
    const bool bounded = login.wait_for(kPatience) == std::future_status::ready;
    full.Close();
    ASSERT_TRUE(bounded) << "the dial was not bounded";
    auto ping = login.get();
    ASSERT_FALSE(ping.has_value());
    EXPECT_EQ(ping.error().message(), "Error 2002 (HY000): Can't connect to server on '127.0.0.1' (110)");
  }
  // A listener of its own, so that the connection taken in is this login's.
  testsupport::LoopbackListener silent;
  ASSERT_NE(silent.port(), 0);
  auto opened = Pool::Open("root@tcp(127.0.0.1:" + std::to_string(silent.port()) + ")/x", 1);
  ASSERT_TRUE(opened);
  Pool& pool = **opened;
  auto login = std::async(std::launch::async, [&] { return pool.Ping(); });
  // Taken in, and then left without a word.
  testsupport::Fd taken = silent.Accept(kPatience);
  ASSERT_GE(taken.get(), 0) << "the login never came";
  auto waiting = std::async(std::launch::async, [&] { return pool.Query(ctx_, "SELECT 1", {}); });
  pool.Interrupt();
  const bool ended = login.wait_for(kPatience) == std::future_status::ready;
  // A login that Interrupt() did not end ends at the close.
  taken.Close();
  silent.Close();
  ASSERT_TRUE(ended) << "the login went on after Interrupt()";
  auto ping = login.get();
  ASSERT_FALSE(ping.has_value());
  EXPECT_TRUE(ping.error().Is(Pool::ErrInterrupted())) << ping.error().message();
  auto refused = waiting.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(Pool::ErrInterrupted())) << refused.error().message();
  EXPECT_EQ(pool.open_connections(), 0u);
}

// AbandonLogins() ends a login in progress (one the relay holds after
// accept) and a wait for a connection at once, and leaves the session held
// alone: its statements still run, and the pool takes no more calls.
TEST_F(PoolTest, AbandonLoginsEndsTheLoginsAndLeavesTheSessionsHeld) {
  testsupport::LoginRelay relay(port_, 1, 0);
  ASSERT_NE(relay.port(), 0);
  auto opened = Pool::Open(testsupport::Server{std::to_string(relay.port())}.Dsn(db_->name()), 2);
  ASSERT_TRUE(opened);
  Pool& pool = **opened;
  auto held = pool.Take();
  ASSERT_TRUE(held) << held.error().message();
  auto login = std::async(std::launch::async, [&] { return pool.Take(); });
  ASSERT_TRUE(WaitFor([&] { return relay.held() == 1; })) << "the second login never came";
  auto waiting = std::async(std::launch::async, [&] { return pool.Query(ctx_, "SELECT 1", {}); });
  pool.AbandonLogins();
  ASSERT_EQ(login.wait_for(kPatience), std::future_status::ready) << "the login went on after AbandonLogins()";
  ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
  for (const core::Error& err : {login.get().error(), waiting.get().error()}) {
    EXPECT_TRUE(err.Is(Pool::ErrInterrupted())) << err.message();
  }
  auto rows = held->Query(ctx_, "SELECT 1", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->rows.size(), 1u);
  auto later = pool.Take();
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().Is(Pool::ErrInterrupted())) << later.error().message();
  EXPECT_EQ(pool.open_connections(), 1u);
}

// One idle connection tells the server to stop every statement running on
// the others.
TEST_F(PoolTest, InterruptStopsEveryRunningStatement) {
  auto admin = Open(Dsn());
  ASSERT_TRUE(admin);
  auto opened = Pool::Open(Dsn(), 3);
  ASSERT_TRUE(opened);
  Pool& pool = **opened;
  OpenEvery(pool, 3);
  const std::string marker = "stop-every-" + std::to_string(::getpid());
  std::vector<std::future<core::Result<sql::Rows>>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::async(std::launch::async, [&] {
      return pool.Query(ctx_, Endless(marker), {});
    }));
  }
  const std::string running = RunningWith(marker);
  ASSERT_TRUE(WaitFor([&] { return Int(One(*admin, running)) == 2; })) << "the statements never reached the server";
  pool.Interrupt();
  for (auto& call : slow) {
    auto cut = call.get();
    ASSERT_FALSE(cut.has_value());
    EXPECT_THAT(cut.error().message(), StartsWith("Error 2013 (HY000): Lost connection"));
  }
  EXPECT_TRUE(WaitFor([&] { return Int(One(*admin, running)) == 0; })) << "the server did not stop both";
}

// A second Interrupt() while the first still tells the server to stop what
// it cut short returns only once that is done, so that a caller who ends
// the process after it (on a signal) leaves nothing running. The relay
// passes the statement's connection and holds the login opened for the
// KILL, for as long as the test keeps it (`timeout` would allow ten
// minutes).
TEST_F(PoolTest, ASecondInterruptReturnsOnceTheFirstIsDone) {
  std::optional<testsupport::LoginRelay> relay(std::in_place, port_, 1, 0);
  ASSERT_NE(relay->port(), 0);
  auto opened = Pool::Open("root@tcp(127.0.0.1:" + std::to_string(relay->port()) + ")/?timeout=600s", 1);
  ASSERT_TRUE(opened);
  Pool& pool = **opened;
  auto admin = Open(Dsn());
  ASSERT_TRUE(admin);
  // A statement that ends when its connection does, so that nothing is
  // left running when the test ends.
  const std::string marker = "second_interrupt_" + std::to_string(::getpid());
  auto slow = std::async(std::launch::async, [&] { return pool.Query(ctx_, "SELECT SLEEP(600) AS " + marker, {}); });
  const std::string running = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND "
                              "INFO LIKE '%SLEEP(600) AS " + marker + "'";
  ASSERT_TRUE(WaitFor([&] { return Int(One(*admin, running)) == 1; })) << "the statement never reached the server";

  std::atomic<bool> first_done{false};
  auto first = std::async(std::launch::async, [&] {
    pool.Interrupt();
    first_done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return relay->held() == 1; })) << "no login for the KILL";
  std::atomic<pid_t> second_thread{0};
  auto second = std::async(std::launch::async, [&] {
    second_thread = testsupport::ThisThread();
    pool.Interrupt();
    return first_done.load();
  });
  // It waits for the first, or returns at once.
  EXPECT_TRUE(WaitFor([&] {
    return second.wait_for(0s) == std::future_status::ready ||
           (second_thread != 0 && testsupport::ThreadWaits(second_thread));
  }));
  // The held login fails at the close; the first is then done.
  relay.reset();
  EXPECT_EQ(first.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(second.get()) << "the second returned while the first went on";
  EXPECT_EQ(slow.wait_for(kPatience), std::future_status::ready);
}

// The state (as /proc/net/tcp numbers it) and the bytes received and not
// yet read of each TCP connection of this process to the loopback port
// `port`, but those of `others`.
constexpr int kEstablished = 1;
constexpr int kSynSent = 2;
struct Dial {
  int state = 0;
  long unread = 0;
};
std::vector<Dial> DialsTo(int port, const std::vector<testsupport::Fd>& others) {
  std::vector<int> skipped;
  for (const testsupport::Fd& fd : others) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) skipped.push_back(ntohs(addr.sin_port));
  }
  std::vector<Dial> dials;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx_queue:rx_queue ...
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues;
    fields >> sl >> local >> remote >> state >> queues;
    const auto port_of = [](const std::string& address) { return std::stoi(address.substr(address.find(':') + 1), nullptr, 16); };
    if (port_of(remote) != port || std::ranges::find(skipped, port_of(local)) != skipped.end()) continue;
    dials.push_back({std::stoi(state, nullptr, 16), std::stol(queues.substr(queues.find(':') + 1), nullptr, 16)});
  }
  return dials;
}

// Holds the thread a signal is sent to until the test writes to hold_pipe.
int hold_pipe[2] = {-1, -1};
std::atomic<bool> holding{false};
void HoldTheThread(int) {
  const int saved = errno;
  holding = true;
  char c = 0;
  while (::read(hold_pipe[0], &c, 1) < 0 && errno == EINTR) {
  }
  holding = false;
  errno = saved;
}

// A login whose thread the system runs late finds its greeting there by
// the time it sees its dial done, and over TLS the connector then goes on
// into the handshake in the same step. Interrupt() still ends that login at
// once where its answer does not come (the relay holds it), well before
// its `timeout`. The login's thread is held (in a handler of a signal sent
// to it) while its dial waits on the relay, whose backlog is full, and let
// go once the greeting waits in its socket.
TEST(PoolTlsLogin, InterruptEndsALoginThatFoundItsGreetingWithItsDial) {
  if (testsupport::ServerPort().empty()) GTEST_SKIP() << testsupport::kNoServer;
  auto server = testsupport::OwnServer::Start({"--tls"});
  ASSERT_TRUE(server) << server.error().message();
  testsupport::LoginRelay relay((*server)->port(), 0, 2);
  ASSERT_NE(relay.port(), 0);
  relay.HoldAccepts(true);
  const std::vector<testsupport::Fd> backlog = testsupport::FillBacklog(relay.listener());
  ASSERT_FALSE(backlog.empty());
  auto opened = Pool::Open(
      testsupport::Server{std::to_string(relay.port()), (*server)->server().params}.Dsn("", "timeout=60s"), 1);
  ASSERT_TRUE(opened);
  Pool& pool = **opened;

  ASSERT_EQ(::pipe(hold_pipe), 0);
  struct sigaction hold{}, before{};
  hold.sa_handler = HoldTheThread;
  sigemptyset(&hold.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &hold, &before), 0);
  std::promise<pthread_t> thread;
  auto login = std::async(std::launch::async, [&] {
    thread.set_value(::pthread_self());
    return pool.Ping();
  });
  const auto one = [&](int state, bool greeted) {
    const std::vector<Dial> dials = DialsTo(relay.port(), backlog);
    return dials.size() == 1 && dials[0].state == state && (dials[0].unread > 0) == greeted;
  };
  const bool dialling = WaitFor([&] { return one(kSynSent, false); });
  if (dialling) {
    ::pthread_kill(thread.get_future().get(), SIGUSR1);
    EXPECT_TRUE(WaitFor([&] { return holding.load(); })) << "the login's thread was not held";
    relay.HoldAccepts(false);
    EXPECT_TRUE(WaitFor([&] { return one(kEstablished, true); })) << "the greeting never came";
  }
  relay.HoldAccepts(false);
  (void)!::write(hold_pipe[1], "", 1);
  ASSERT_TRUE(dialling) << "the login's dial never waited";
  EXPECT_TRUE(WaitFor([&] { return relay.held() == 1; })) << "the login never reached its answer";

  pool.Interrupt();
  const bool ended = login.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the login went on after Interrupt()";
  auto ping = login.get();
  ASSERT_FALSE(ping.has_value());
  EXPECT_TRUE(ping.error().Is(Pool::ErrInterrupted())) << ping.error().message();
  ::sigaction(SIGUSR1, &before, nullptr);
  for (int& fd : hold_pipe) fd = (::close(fd), -1);
}

// Interrupt() returns from a server that has stopped answering once its
// bound has passed (the connection string's "timeout", here 1 s), without
// the answer to its KILL QUERY, and the statement it cut short fails at once,
// as usual.
TEST(PoolFrozenServer, InterruptWaitsForTheServerNoLongerThanItsBound) {
  if (testsupport::ServerPort().empty()) GTEST_SKIP() << testsupport::kNoServer;
  auto server = testsupport::OwnServer::Start();
  ASSERT_TRUE(server) << server.error().message();
  auto opened = Pool::Open("root@tcp(127.0.0.1:" + (*server)->port() + ")/?parseTime=true&timeout=1s", 2);
  ASSERT_TRUE(opened);
  Pool& pool = **opened;
  OpenEvery(pool, 2);
  sql::Store store;
  sql::Context ctx(store);
  auto slow = std::async(std::launch::async, [&] { return pool.Query(ctx, "SELECT SLEEP(600)", {}); });
  auto admin = Pool::Open("root@tcp(127.0.0.1:" + (*server)->port() + ")/");
  ASSERT_TRUE(admin);
  ASSERT_TRUE(WaitFor([&] {
    auto rows = (*admin)->Query(ctx, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%*/ SELECT SLEEP(600)'", {});
    return rows && !rows->rows.empty() && Int(rows->rows[0][0]) == 1;
  })) << "the statement never reached the server";

  // Declared first, so that a call still waiting ends once the server goes
  // on again.
  std::future<void> interrupt;
  testsupport::FrozenServer frozen(**server);
  ASSERT_TRUE(frozen.frozen());
  interrupt = std::async(std::launch::async, [&] { pool.Interrupt(); });
  EXPECT_EQ(interrupt.wait_for(kPatience), std::future_status::ready) << "Interrupt() waited for the server";
  ASSERT_EQ(slow.wait_for(kPatience), std::future_status::ready);
  auto cut = slow.get();
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error().message(), StartsWith("Error 2013 (HY000): Lost connection"));
}

}  // namespace
}  // namespace mysql
