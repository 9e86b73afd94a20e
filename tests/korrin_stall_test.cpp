// Runs the real `korrin` program where its other lookups are stuck when the
// first failure in list order is known: in logins that a relay holds at
// each step (plain and TLS), in scans that outlast the failure, and in
// logins to a server that stopped answering (SIGSTOP); and where a signal
// asks it to end while its scans run. korrin must report the failure (or
// end by the signal), tell the server to stop the statements it leaves,
// and none but its own, and exit. The servers are the suite's own, two
// plain and one encrypted, since the tests read their general log, end
// sessions on them, restart them, freeze the first plain one, and put two
// behind one front end.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <ranges>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/mysql/pool.h"
#include "lib/sql/store.h"
#include "tests/support/files.h"
#include "tests/support/front_end.h"
#include "tests/support/frozen_server.h"
#include "tests/support/listener.h"
#include "tests/support/login_relay.h"
#include "tests/support/mysql_server.h"
#include "tests/support/process.h"
#include "tests/support/program_test.h"
#include "tests/support/slow_link.h"
#include "tests/support/wait.h"

namespace {

using testsupport::WaitFor;

// The rows `sql` gives on `admin`, with `args` bound. A failure is a test
// failure (and gives none), so that no check of "nothing runs" passes for a
// query that did not run.
std::vector<std::vector<values::Value>> Rows(mysql::Pool& admin, std::string_view sql,
                                             std::vector<values::Value> args = {}) {
  sql::Store store;
  sql::Context ctx(store);
  auto rows = admin.Query(ctx, sql, args);
  EXPECT_TRUE(rows) << rows.error().message() << "\n" << sql;
  return rows ? rows->rows : std::vector<std::vector<values::Value>>{};
}

// The ids of the first column of `rows`.
std::vector<int64_t> Ids(const std::vector<std::vector<values::Value>>& rows) {
  std::vector<int64_t> ids;
  for (const auto& row : rows) {
    int64_t id = 0;
    if (values::Scan(row[0], id)) ids.push_back(id);
  }
  return ids;
}

// The sessions of `user` on the server that run a statement now.
std::vector<int64_t> Statements(mysql::Pool& admin, const std::string& user) {
  return Ids(Rows(admin,
                  "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = ? AND "
                  "(COMMAND <> 'Sleep' OR INFO IS NOT NULL)",
                  {user}));
}

// Expects that within two seconds no session of `user` runs a statement on
// the server: a scan left alone would run for seconds more.
void ExpectNothingRunsSoon(mysql::Pool& admin, const std::string& user) {
  std::vector<int64_t> running;
  EXPECT_TRUE(WaitFor([&] { return (running = Statements(admin, user)).empty(); }, std::chrono::seconds(2)))
      << running.size() << " of korrin's statements still run on the server after it ended";
}

// Ends every session of `user` and waits until they are gone, so that what
// one case left running does not count in the next.
void EndSessions(mysql::Pool& admin, const std::string& user) {
  for (const int64_t id : Ids(Rows(admin, "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = ?", {user}))) {
    (void)testsupport::RunScript(admin, "KILL CONNECTION " + std::to_string(id));  // may have ended meanwhile
  }
  EXPECT_TRUE(WaitFor([&] {
    return Rows(admin, "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = ?", {user}).empty();
  }));
}

// korrin over aips.csv with `dsn`, its standard error into the file "err"
// of the work directory, its standard output read line by line; the shell
// that starts it runs `before` first (a `trap`, say).
testsupport::Command Korrin(const std::filesystem::path& korrin, const std::filesystem::path& work,
                            const std::string& dsn,
                            std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                            const std::string& before = "") {
  env.insert(env.begin(), {{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}});
  return {.executable = "bash",
          .args = {"-c", before + "exec \"$0\" \"$@\" 2>err", korrin.string(), "-mysql", dsn},
          .cwd = work.string(),
          .env = std::move(env)};
}

// How a korrin run ended: its status, all of its standard output, and its
// standard error. A run that has not ended after kPatience is stopped, and
// `ended` is false.
struct Ended {
  bool ended = false;
  testsupport::ProcessResult result;
};
Ended WaitForEnd(testsupport::Background& run, const std::filesystem::path& err) {
  Ended e;
  std::string out;
  for (;;) {
    auto line = run.ReadLine(testsupport::kPatience);
    if (!line) {
      e.ended = line.error().message() == "no more output";
      break;
    }
    out += *line + "\n";
  }
  e.result = run.Stop();
  e.result.out = std::move(out);
  e.result.err = testsupport::ReadAll(err);
  return e;
}

// A stand-in for a long scan: names with "_" wildcards, over long paths.
// The server matches such a pattern against every path character by
// character (it finds a name without wildcards by a fast substring search),
// so each row costs it about a millisecond, and a scan of these rows takes
// some seconds, as one of a large archive does.
constexpr int kSlowPackages = 4000;

std::vector<testsupport::Package> SlowPackages() {
  std::vector<testsupport::Package> packages;
  for (int p = 0; p < kSlowPackages; ++p) packages.push_back({"/aips/" + std::string(1000, 'a') + "/" + std::to_string(p)});
  return packages;
}

class KorrinStall : public testsupport::ProgramTest {
 protected:
  // Starts the servers once for the suite. Each writes every statement it
  // runs, with the values bound to it, to its general log (the table
  // mysql.general_log), so that a test can tell which name's lookup runs on
  // which session.
  static void SetUpTestSuite() {
    if (testsupport::ServerPort().empty()) return;
    for (auto [server, options] : {std::pair{&plain_, std::vector<std::string>{}},
                                   std::pair{&second_, std::vector<std::string>{}},
                                   std::pair{&tls_, std::vector<std::string>{"--tls"}}}) {
      auto started = testsupport::OwnServer::Start(options);
      if (!started) {
        start_error_ = started.error().message();
        return;
      }
      *server = started->release();
      start_error_ = StartLog(**server);
      if (!start_error_.empty()) return;
    }
  }
  static void TearDownTestSuite() {
    for (testsupport::OwnServer** server : {&plain_, &second_, &tls_}) {
      delete *server;
      *server = nullptr;
    }
  }

  // Turns `server`'s general log on; what failed, or "".
  static std::string StartLog(const testsupport::OwnServer& server) {
    auto admin = mysql::Pool::Open(server.server().Dsn(""));
    if (!admin) return admin.error().message();
    auto logged = testsupport::RunScript(**admin, "SET GLOBAL log_output = 'TABLE';\nSET GLOBAL general_log = ON");
    return logged ? "" : logged.message();
  }

  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    if (testsupport::ServerPort().empty()) GTEST_SKIP() << testsupport::kNoServer;
    ASSERT_TRUE(start_error_.empty()) << "the suite's servers did not start:\n" << start_error_;
  }

  // A database of this test's own on `server` holding `packages`, and a user
  // that may read it (its name in `*user`).
  static std::unique_ptr<testsupport::TestDatabase> Database(const testsupport::OwnServer& server,
                                                             const std::vector<testsupport::Package>& packages,
                                                             std::string* user) {
    auto db = testsupport::TestDatabase::Create("kstall", {}, server.server());
    EXPECT_TRUE(db) << db.error().message();
    if (!db) return nullptr;
    EXPECT_TRUE((*db)->AddPackages(packages));
    *user = (*db)->AddUser();
    return std::move(*db);
  }

  // A database of this test's own holding `packages` on the plain server
  // and one on the encrypted server, each with a user that may read it.
  struct PlainAndTls {
    std::unique_ptr<testsupport::TestDatabase> plain_db;
    std::string plain_user;
    std::unique_ptr<testsupport::TestDatabase> tls_db;
    std::string tls_user;
  };
  static PlainAndTls Databases(const std::vector<testsupport::Package>& packages) {
    PlainAndTls both;
    both.plain_db = Database(*plain_, packages, &both.plain_user);
    both.tls_db = Database(*tls_, packages, &both.tls_user);
    return both;
  }

  // A database of this test's own holding the slow packages on each of
  // two servers, under one name, and on each one user of one name that may
  // read it, as behind a front end over both. Fails (and is a test
  // failure) where the two differ.
  struct OnBoth {
    std::unique_ptr<testsupport::TestDatabase> a;
    std::unique_ptr<testsupport::TestDatabase> b;
    std::string user;
  };
  static testing::AssertionResult DatabasesOn(const testsupport::OwnServer& a, const testsupport::OwnServer& b,
                                              OnBoth* both) {
    std::string user_b;
    both->a = Database(a, SlowPackages(), &both->user);
    both->b = Database(b, SlowPackages(), &user_b);
    if (!both->a || !both->b) return testing::AssertionFailure() << "no database on one of the servers";
    if (both->user != user_b || both->a->name() != both->b->name()) {
      return testing::AssertionFailure() << "the two servers' databases or users differ";
    }
    return testing::AssertionSuccess();
  }

  void WriteList(const std::vector<std::string>& names) const {
    std::string list;
    for (const std::string& name : names) list += name + "\n";
    testsupport::WriteAll(File("aips.csv"), list);
  }

  static std::string Ca() { return (tls_->dir() / "tls" / "ca.pem").string(); }

  static inline std::string start_error_;
  static inline testsupport::OwnServer* plain_ = nullptr;
  static inline testsupport::OwnServer* second_ = nullptr;  // plain too
  static inline testsupport::OwnServer* tls_ = nullptr;     // takes only encrypted sessions
};

// korrin's first lookup runs on the connection of its ping, which the relay
// passes whole; the relay holds every later login at one step, so the other
// three lookups wait there. The first name's statement, which waits on a
// table the test holds locked, is then killed: korrin prints its panic line
// and ends, also while the logins are held in the middle of their TLS
// handshake. Nothing bounds the logins (no time-outs), so only the failure
// can end the run.
TEST_F(KorrinStall, AFailureEndsTheRunWhileTheOtherLoginsWaitAtAnyStep) {
  const std::vector<testsupport::Package> packages = {{"/aips/acc-1.7z"}, {"/aips/acc-2.7z"}};
  auto [plain_db, plain_user, tls_db, tls_user] = Databases(packages);
  ASSERT_TRUE(plain_db && tls_db);
  WriteList({"acc-1", "acc-2", "acc-3", "acc-4"});

  const struct {
    std::string name;
    testsupport::TestDatabase* db;
    const std::string* user;
    int turns;  // what the relay passes of each later login (see login_relay.h)
    std::string params;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
  } cases[] = {
      {"plain, nothing after accept", plain_db.get(), &plain_user, 0, "", {}},
      {"plain, the login's answer held", plain_db.get(), &plain_user, 1, "", {}},
      {"TLS, nothing after accept", tls_db.get(), &tls_user, 0, "tls=skip-verify", {}},
      {"TLS, the ServerHello held", tls_db.get(), &tls_user, 1, "tls=skip-verify", {}},
      {"TLS, the login's answer held after the handshake", tls_db.get(), &tls_user, 2, "tls=skip-verify", {}},
      {"TLS verified, the ServerHello held", tls_db.get(), &tls_user, 1, "tls=true", {{"SSL_CERT_FILE", Ca()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDatabase& db = *c.db;
    mysql::Pool& admin = db.admin();
    testsupport::LoginRelay relay(db.server().port, 1, c.turns);
    ASSERT_NE(relay.port(), 0);
    // The database's own pool holds the lock on its one connection.
    ASSERT_TRUE(testsupport::RunScript(db.pool(), "LOCK TABLES locations_package WRITE"));
    const std::string dsn = testsupport::Server{std::to_string(relay.port()), c.params}.Dsn(db.name(), "parseTime=true",
                                                                                            *c.user + ":");
    auto run = testsupport::Background::Start(Korrin(ProgramPath("korrin"), work_, dsn, c.env));
    ASSERT_TRUE(run) << run.error().message();

    std::vector<int64_t> waiting;
    EXPECT_TRUE(WaitFor([&] {
      waiting = Ids(Rows(admin,
                         "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = ? AND "
                         "STATE = 'Waiting for table metadata lock'",
                         {*c.user}));
      return relay.held() == 3 && waiting.size() == 1;
    })) << "held logins: " << relay.held() << ", statements waiting on the lock: " << waiting.size();
    if (waiting.size() == 1) {
      EXPECT_TRUE(testsupport::RunScript(admin, "KILL QUERY " + std::to_string(waiting[0])));
    }

    const Ended e = WaitForEnd(*run, File("err"));
    EXPECT_TRUE(e.ended) << "korrin did not end after its first name failed";
    EXPECT_EQ(e.result.exit_status, 2);
    EXPECT_EQ(e.result.FirstErrLine(), "panic: Error 1317 (70100): Query execution was interrupted");
    EXPECT_EQ(e.result.out, "");
    EXPECT_TRUE(testsupport::RunScript(db.pool(), "UNLOCK TABLES"));
    EndSessions(admin, *c.user);
  }
}

// The name of list position `n` in the end-of-list case, and the one
// package it matches.
std::string EndName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "end-%03d-", n);
  return name;
}
std::string EndPath(int n) { return "/aips/" + EndName(n) + "7f3a.7z"; }

// korrin's first lookup holds the connection of its ping, which the relay
// passes whole; the relay holds every later login after the greeting (for
// TLS after the handshake), and no time-out ends them by then. The first
// name's statement waits on a table the test holds locked until the three
// logins are held; from then on the one live connection must do every
// name, and the held logins are given up once the list is done: korrin
// prints every line, writes the whole report and exits with status 0,
// having sent no KILL.
TEST_F(KorrinStall, TheLiveConnectionDoesEveryNameWhileTheLaterLoginsStall) {
  constexpr int kMost = 301;
  std::vector<testsupport::Package> packages;
  for (int n = 0; n < kMost; ++n) packages.push_back({EndPath(n)});
  auto [plain_db, plain_user, tls_db, tls_user] = Databases(packages);
  ASSERT_TRUE(plain_db && tls_db);

  const struct {
    std::string name;
    testsupport::TestDatabase* db;
    const std::string* user;
    int turns;  // see login_relay.h
    std::string params;
    int names;
  } cases[] = {
      {"plain, a few names", plain_db.get(), &plain_user, 1, "", 8},
      {"plain, a longer list", plain_db.get(), &plain_user, 1, "", kMost},
      {"TLS with a connect time-out, a few names", tls_db.get(), &tls_user, 2, "tls=skip-verify&timeout=2s", 8},
      {"TLS, a longer list", tls_db.get(), &tls_user, 2, "tls=skip-verify", kMost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDatabase& db = *c.db;
    mysql::Pool& admin = db.admin();
    std::vector<std::string> names;
    std::string out, report;
    for (int n = 0; n < c.names; ++n) {
      names.push_back(EndName(n));
      out += "AIP Found: " + EndPath(n) + "\n";
      report += EndName(n) + "," + EndPath(n) + "\n";
    }
    WriteList(names);
    testsupport::LoginRelay relay(db.server().port, 1, c.turns);
    ASSERT_NE(relay.port(), 0);
    ASSERT_TRUE(testsupport::RunScript(db.pool(), "LOCK TABLES locations_package WRITE"));
    const std::string dsn = testsupport::Server{std::to_string(relay.port()), c.params}.Dsn(db.name(), "parseTime=true",
                                                                                            *c.user + ":");
    auto run = testsupport::Background::Start(Korrin(ProgramPath("korrin"), work_, dsn));
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_TRUE(WaitFor([&] {
      return relay.held() == 3 && Rows(admin,
                                       "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = ? AND "
                                       "STATE = 'Waiting for table metadata lock'",
                                       {*c.user})
                                          .size() == 1;
    })) << "held logins: " << relay.held();
    EXPECT_TRUE(testsupport::RunScript(db.pool(), "UNLOCK TABLES"));

    const Ended e = WaitForEnd(*run, File("err"));
    EXPECT_TRUE(e.ended) << "korrin did not end while its later logins were held";
    EXPECT_EQ(e.result.exit_status, 0) << e.result.err;
    EXPECT_EQ(e.result.err, "");
    EXPECT_EQ(e.result.out, out);
    EXPECT_EQ(testsupport::ReadAll(File("aips-report.csv")), report);
    EXPECT_EQ(Rows(admin,
                   "SELECT argument FROM mysql.general_log WHERE command_type = 'Query' AND "
                   "user_host LIKE CONCAT(?, '[%') AND argument LIKE 'KILL%'",
                   {*c.user})
                  .size(),
              0u)
        << "korrin sent a KILL in a run without a failure";
    EndSessions(admin, *c.user);
  }
}

// Either time-out alone bounds every step of a login, plain or TLS:
// korrin's first login (its ping), held by the relay at a step, fails by
// readTimeout=1s or timeout=1s with the connector's time-out, and korrin
// ends. Nothing else would end it.
TEST_F(KorrinStall, ATimeOutBoundsALoginStalledAtAnyStep) {
  auto [plain_db, plain_user, tls_db, tls_user] = Databases({});
  ASSERT_TRUE(plain_db && tls_db);
  WriteList({"acc-1"});

  const struct {
    std::string name;
    testsupport::TestDatabase* db;
    const std::string* user;
    int turns;
    std::string panic;
  } cases[] = {
      {"plain, nothing after accept", plain_db.get(), &plain_user, 0,
       "panic: Error 2013 (HY000): Lost connection to server at 'handshake: reading initial communication packet', "
       "system error: 110"},
      {"plain, the login's answer held", plain_db.get(), &plain_user, 1,
       "panic: Error 2013 (HY000): Lost connection to server at 'reading authorization packet', system error: 110"},
      {"TLS, nothing after accept", tls_db.get(), &tls_user, 0,
       "panic: Error 2013 (HY000): Lost connection to server at 'handshake: reading initial communication packet', "
       "system error: 110"},
      {"TLS, the ServerHello held", tls_db.get(), &tls_user, 1,
       "panic: Error 2026 (HY000): TLS/SSL error: Connection timed out (110)"},
      {"TLS, the login's answer held after the handshake", tls_db.get(), &tls_user, 2,
       "panic: Error 2013 (HY000): Lost connection to server at 'reading authorization packet', system error: 110"},
  };
  for (const std::string bound : {"readTimeout=1s", "timeout=1s"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(bound + ", " + c.name);
      testsupport::LoginRelay relay(c.db->server().port, 0, c.turns);
      ASSERT_NE(relay.port(), 0);
      const std::string dsn = testsupport::Server{std::to_string(relay.port()), c.db->server().params}.Dsn(
          c.db->name(), "parseTime=true&" + bound, *c.user + ":");
      auto run = testsupport::Background::Start(Korrin(ProgramPath("korrin"), work_, dsn));
      ASSERT_TRUE(run) << run.error().message();
      const Ended e = WaitForEnd(*run, File("err"));
      EXPECT_TRUE(e.ended) << "korrin's login was not bounded by its time-out";
      EXPECT_EQ(e.result.exit_status, 2);
      EXPECT_EQ(e.result.FirstErrLine(), c.panic);
      EXPECT_EQ(e.result.out, "");
    }
  }
}

// A name that matches no path ("b" follows no "a" there) and makes the
// server try every "a" of it; `mark` tells the names apart in the server's
// log.
std::string SlowName(const std::string& mark) { return "a" + std::string(500, '_') + "b" + mark; }

// The session (other than admin's own, which asks) whose statement was
// executed with `mark` in its values, from the server's general log; 0 when
// there is none yet.
int64_t SessionOf(mysql::Pool& admin, const std::string& mark) {
  const auto ids = Ids(Rows(admin,
                            "SELECT CAST(thread_id AS SIGNED) FROM mysql.general_log WHERE command_type = 'Execute' AND "
                            "thread_id <> CONNECTION_ID() AND INSTR(argument, ?) > 0",
                            {mark}));
  return ids.size() == 1 ? ids[0] : 0;
}

// Expects that korrin, as user `user`, sent the server nothing but its
// lookups (each prepared once a connection, with the pool's comment before
// it) and its stop, which only MySQL and MariaDB alike know: the check of
// its sessions in information_schema.PROCESSLIST and KILL QUERY, at least
// one. As the server's general log shows it.
void ExpectOnlyLookupsAndTheStop(mysql::Pool& admin, const std::string& user) {
  const std::regex comment(R"(/\* [0-9a-f]{32}:[0-9]+ \*/ SELECT\s)");
  const std::regex check(
      R"(SELECT ID, INFO FROM information_schema\.PROCESSLIST WHERE ID IN \([0-9]+(,[0-9]+)*\) AND )"
      R"(ID <> CONNECTION_ID\(\) AND \(INFO LIKE '%/\* [0-9a-f]{32}:%' OR )"
      R"(\(INFO IS NULL AND USER = \(SELECT USER FROM information_schema\.PROCESSLIST WHERE ID = )"
      R"(CONNECTION_ID\(\)\)\)\))");
  const std::regex kill("KILL QUERY [0-9]+");
  int kills = 0;
  for (const auto& row : Rows(admin,
                              "SELECT command_type, CONVERT(argument USING utf8mb4) FROM mysql.general_log WHERE "
                              "user_host LIKE CONCAT(?, '[%') AND command_type IN ('Query', 'Prepare', 'Execute')",
                              {user})) {
    std::string type, text;
    ASSERT_TRUE(values::Scan(row[0], type) && values::Scan(row[1], text));
    if (type == "Query" && std::regex_match(text, kill)) ++kills;
    const bool lookup = type != "Query" &&
                        std::regex_search(text, comment, std::regex_constants::match_continuous) &&
                        text.find("FROM `locations_package` AS `locations_package`") != std::string::npos;
    EXPECT_TRUE(lookup || (type == "Query" && (std::regex_match(text, check) || std::regex_match(text, kill))))
        << type << ": " << text;
  }
  EXPECT_GT(kills, 0) << "no KILL QUERY in the general log";
}

// Four lookups scan at once on korrin's four connections, none idle, when
// the first name fails: its statement or session killed, or every lookup
// past its read time-out. korrin reports the failure and exits; the
// server is told to stop the statements left, so within a second or two of
// korrin's end none of them runs any more (a scan left alone would run for
// seconds more). Besides its lookups, korrin sends only what the stop needs.
TEST_F(KorrinStall, TheServerStopsTheStatementsKorrinLeaves) {
  auto [plain_db, plain_user, tls_db, tls_user] = Databases(SlowPackages());
  ASSERT_TRUE(plain_db && tls_db);

  const struct {
    std::string name;
    testsupport::TestDatabase* db;
    const std::string* user;
    std::string params;
    std::string kill;  // what ends the first name's lookup: a KILL of its session, or "" for its read time-out
    std::string panic;
  } cases[] = {
      {"the first name's statement killed", plain_db.get(), &plain_user, "", "KILL QUERY",
       "panic: Error 1317 (70100): Query execution was interrupted"},
      {"the first name's session killed", plain_db.get(), &plain_user, "", "KILL CONNECTION",
       "panic: Error 2013 (HY000): Lost connection to server during query"},
      {"a read time-out shorter than the scan", plain_db.get(), &plain_user, "&readTimeout=1s", "",
       "panic: Error 2013 (HY000): Lost connection to server during query"},
      {"TLS, the first name's session killed", tls_db.get(), &tls_user, "", "KILL CONNECTION",
       "panic: Error 2026 (HY000): TLS/SSL error: unexpected eof while reading"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDatabase& db = *c.db;
    mysql::Pool& admin = db.admin();
    const std::string first = "-" + std::to_string(++round) + "-first-";
    ASSERT_TRUE(testsupport::RunScript(admin, "TRUNCATE TABLE mysql.general_log"));
    WriteList({SlowName(first), SlowName("-" + std::to_string(round) + "-second-"),
               SlowName("-" + std::to_string(round) + "-third-"), SlowName("-" + std::to_string(round) + "-fourth-")});
    auto run = testsupport::Background::Start(
        Korrin(ProgramPath("korrin"), work_, db.UserDsn(*c.user, "", "parseTime=true" + c.params)));
    ASSERT_TRUE(run) << run.error().message();

    EXPECT_TRUE(WaitFor([&] { return Statements(admin, *c.user).size() == 4; })) << "the four scans never ran";
    if (!c.kill.empty()) {
      int64_t session = 0;
      EXPECT_TRUE(WaitFor([&] { return (session = SessionOf(admin, first)) != 0; }));
      EXPECT_TRUE(testsupport::RunScript(admin, c.kill + " " + std::to_string(session)));
    }

    const Ended e = WaitForEnd(*run, File("err"));
    EXPECT_TRUE(e.ended) << "korrin did not end after its first name failed";
    ExpectNothingRunsSoon(admin, *c.user);
    ExpectOnlyLookupsAndTheStop(admin, *c.user);
    EXPECT_EQ(e.result.exit_status, 2);
    EXPECT_EQ(e.result.FirstErrLine(), c.panic);
    EXPECT_EQ(e.result.out, "");
    EndSessions(admin, *c.user);
  }
}

// The first name's scan runs on korrin's one connection while the relay
// holds the other three lookups' logins, and an administrator stops it: the
// server ends the statement itself (1317 in the middle of its result), and
// nothing else of korrin's runs, so korrin ends at once, with no login for
// a KILL (which the relay would hold until timeout=20s has passed).
TEST_F(KorrinStall, AStatementTheServerEndedLeavesNothingToWaitFor) {
  auto [plain_db, plain_user, tls_db, tls_user] = Databases(SlowPackages());
  ASSERT_TRUE(plain_db && tls_db);
  const struct {
    std::string name;
    testsupport::TestDatabase* db;
    const std::string* user;
    int turns;
  } cases[] = {
      {"plain, the login's answer held", plain_db.get(), &plain_user, 1},
      {"TLS, the login's answer held after the handshake", tls_db.get(), &tls_user, 2},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mysql::Pool& admin = c.db->admin();
    const std::string mark = "-ended-" + std::to_string(++round) + "-";
    WriteList({SlowName(mark + "1"), SlowName(mark + "2"), SlowName(mark + "3"), SlowName(mark + "4")});
    testsupport::LoginRelay relay(c.db->server().port, 1, c.turns);
    ASSERT_NE(relay.port(), 0);
    const std::string dsn = testsupport::Server{std::to_string(relay.port()), c.db->server().params}.Dsn(
        c.db->name(), "parseTime=true&timeout=20s", *c.user + ":");
    auto run = testsupport::Background::Start(Korrin(ProgramPath("korrin"), work_, dsn));
    ASSERT_TRUE(run) << run.error().message();
    // The first name's statement executes (a KILL QUERY that came while it
    // was still being prepared would be lost, and the scan would run on).
    int64_t scanning = 0;
    EXPECT_TRUE(WaitFor([&] { return relay.held() == 3 && (scanning = SessionOf(admin, mark + "1")) != 0; }))
        << "held logins: " << relay.held() << ", first scan's session: " << scanning;
    if (scanning != 0) {
      EXPECT_TRUE(testsupport::RunScript(admin, "KILL QUERY " + std::to_string(scanning)));
    }
    const auto killed = std::chrono::steady_clock::now();

    const Ended e = WaitForEnd(*run, File("err"));
    EXPECT_TRUE(e.ended) << "korrin did not end after its first name failed";
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(10))
        << "korrin waited for a login after its failure";
    EXPECT_EQ(e.result.exit_status, 2);
    EXPECT_EQ(e.result.FirstErrLine(), "panic: Error 1317 (70100): Query execution was interrupted");
    EndSessions(admin, *c.user);
  }
}

// A signal that asks korrin to end (SIGINT, as Ctrl-C sends, SIGTERM or
// SIGHUP) while its four scans run: korrin tells the server to stop them,
// as after a failure, and then ends by that signal, as a shell sees it
// today: no status, nothing on standard error, the report left empty. Within
// a second or two of its end none of its statements runs on the server. A
// signal ignored from the start (SIGHUP under nohup) stays ignored: the
// SIGTERM after it is what ends korrin.
TEST_F(KorrinStall, ASignalStopsTheStatementsBeforeItEndsKorrin) {
  auto [plain_db, plain_user, tls_db, tls_user] = Databases(SlowPackages());
  ASSERT_TRUE(plain_db && tls_db);

  const struct {
    std::string name;
    testsupport::TestDatabase* db;
    const std::string* user;
    std::vector<int> sent;  // in this order
    int ends_by;
    std::string before = "";  // run by the shell that starts korrin
  } cases[] = {
      {"SIGINT", plain_db.get(), &plain_user, {SIGINT}, SIGINT},
      {"SIGTERM", plain_db.get(), &plain_user, {SIGTERM}, SIGTERM},
      {"SIGHUP", plain_db.get(), &plain_user, {SIGHUP}, SIGHUP},
      {"TLS, SIGINT", tls_db.get(), &tls_user, {SIGINT}, SIGINT},
      {"TLS, SIGTERM", tls_db.get(), &tls_user, {SIGTERM}, SIGTERM},
      {"SIGHUP ignored from the start, then SIGTERM", plain_db.get(), &plain_user, {SIGHUP, SIGTERM}, SIGTERM,
       "trap '' HUP; "},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDatabase& db = *c.db;
    mysql::Pool& admin = db.admin();
    const std::string mark = "-signal-" + std::to_string(++round) + "-";
    WriteList({SlowName(mark + "first"), SlowName(mark + "second"), SlowName(mark + "third"),
               SlowName(mark + "fourth")});
    auto run = testsupport::Background::Start(
        Korrin(ProgramPath("korrin"), work_, db.UserDsn(*c.user, "", "parseTime=true"), {}, c.before));
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_TRUE(WaitFor([&] { return Statements(admin, *c.user).size() == 4; })) << "the four scans never ran";
    for (const int signal : c.sent) ::kill(run->pid(), signal);

    const Ended e = WaitForEnd(*run, File("err"));
    EXPECT_TRUE(e.ended) << "korrin did not end after the signal";
    ExpectNothingRunsSoon(admin, *c.user);
    EXPECT_EQ(e.result.signal, c.ends_by) << "exit status " << e.result.exit_status;
    EXPECT_EQ(e.result.err, "");
    EXPECT_EQ(e.result.out, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(File("aips-report.csv")));
    EXPECT_EQ(testsupport::ReadAll(File("aips-report.csv")), "");
    EndSessions(admin, *c.user);
  }
}

// A second signal ends korrin at once, while the first one's stop waits
// for a server that does not answer: the relay passes korrin's four
// connections and holds the login it opens to send its KILLs, which
// `timeout=600s` lets wait ten minutes. korrin ends by the second signal.
TEST_F(KorrinStall, ASecondSignalEndsKorrinAtOnce) {
  std::string user;
  auto db = Database(*plain_, SlowPackages(), &user);
  ASSERT_TRUE(db);
  mysql::Pool& admin = db->admin();
  WriteList({SlowName("-again-first"), SlowName("-again-second"), SlowName("-again-third"),
             SlowName("-again-fourth")});
  testsupport::LoginRelay relay(db->server().port, 4, 0);
  ASSERT_NE(relay.port(), 0);
  const std::string dsn =
      testsupport::Server{std::to_string(relay.port()), ""}.Dsn(db->name(), "parseTime=true&timeout=600s", user + ":");
  auto run = testsupport::Background::Start(Korrin(ProgramPath("korrin"), work_, dsn));
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(WaitFor([&] { return Statements(admin, user).size() == 4; })) << "the four scans never ran";

  ::kill(run->pid(), SIGINT);
  EXPECT_TRUE(WaitFor([&] { return relay.held() == 1; })) << "korrin did not log in to stop its statements";
  ::kill(run->pid(), SIGTERM);
  const Ended e = WaitForEnd(*run, File("err"));
  EXPECT_TRUE(e.ended) << "korrin did not end at the second signal";
  EXPECT_EQ(e.result.signal, SIGTERM) << "exit status " << e.result.exit_status;
  EXPECT_EQ(e.result.err, "");
  EndSessions(admin, user);
}

// A signal while korrin's first login waits (the relay holds its answer)
// ends korrin by that signal, and an earlier report stays as it was, as a
// failure of the login leaves it.
TEST_F(KorrinStall, ASignalDuringTheFirstLoginEndsKorrin) {
  std::string user;
  auto db = Database(*plain_, {}, &user);
  ASSERT_TRUE(db);
  WriteList({"acc-1"});
  testsupport::WriteAll(File("aips-report.csv"), "earlier\n");
  testsupport::LoginRelay relay(db->server().port, 0, 1);
  ASSERT_NE(relay.port(), 0);
  const std::string dsn =
      testsupport::Server{std::to_string(relay.port()), ""}.Dsn(db->name(), "parseTime=true", user + ":");
  auto run = testsupport::Background::Start(Korrin(ProgramPath("korrin"), work_, dsn));
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(WaitFor([&] { return relay.held() == 1; })) << "korrin's login never came";
  ::kill(run->pid(), SIGTERM);
  const Ended e = WaitForEnd(*run, File("err"));
  EXPECT_TRUE(e.ended) << "korrin did not end at the signal";
  EXPECT_EQ(e.result.signal, SIGTERM) << "exit status " << e.result.exit_status;
  EXPECT_EQ(e.result.err, "");
  EXPECT_EQ(testsupport::ReadAll(File("aips-report.csv")), "earlier\n");
}

constexpr int kPackages = 2000;
constexpr int kNames = 200;
constexpr int kRounds = 5;

// The stored path of package `p`.
std::string PathOf(int p) {
  char path[80];
  std::snprintf(path, sizeof path, "/var/aipstore/stall/acc-%05d-4f7e-b1d2-6c0f3e2a9d4b.7z", p);
  return path;
}

// The list: two names that match every package, so that each one's lines
// fill a pipe, then names of one package each.
std::vector<std::string> Names() {
  std::vector<std::string> names = {"/var/aipstore/", "stall/"};
  for (int n = 2; n < kNames; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "acc-%05d-", n);
    names.emplace_back(name);
  }
  return names;
}

// The lines of one name, as korrin prints them.
std::string LinesOf(const std::string& name) {
  std::string out;
  for (int p = 0; p < kPackages; ++p) {
    if (const std::string path = PathOf(p); path.find(name) != std::string::npos) out += "AIP Found: " + path + "\n";
  }
  return out;
}

// korrin's sessions (user `user`) on the server: each one's id and whether
// it has been idle for a while.
struct Session {
  int64_t id;
  bool idle;
};
std::vector<Session> Sessions(mysql::Pool& admin, const std::string& user) {
  std::vector<Session> sessions;
  for (const auto& row : Rows(admin,
                              "SELECT ID, COMMAND = 'Sleep' AND TIME_MS > 1000 FROM information_schema.PROCESSLIST "
                              "WHERE USER = ?",
                              {user})) {
    int64_t id = 0, idle = 0;
    if (values::Scan(row[0], id) && values::Scan(row[1], idle)) sessions.push_back({id, idle != 0});
  }
  return sessions;
}

// korrin with a read time-out of 2 s runs with its standard output unread,
// so its four sessions idle (it looks up to 64 names ahead of the printed
// one). The server then ends all of them but one and stops answering. Once
// the output is read, the next lookup takes the one session left and fails
// by its time-out, while the lookups after it wait in logins to the stopped
// server. korrin prints the lines of every name before the failed one and
// its panic line, and exits with status 2, without waiting for the server.
// Which lookup gets the one live session must not matter: the run is
// repeated, so that one where a later name takes it and the failed name
// waits on a login instead would show.
TEST_F(KorrinStall, AFailureIsReportedWhileLoginsWaitOnAStoppedServer) {
  std::vector<testsupport::Package> packages;
  for (int p = 0; p < kPackages; ++p) packages.push_back({PathOf(p)});
  std::string user;
  auto db = Database(*plain_, packages, &user);
  ASSERT_TRUE(db);
  mysql::Pool& admin = db->admin();
  const std::vector<std::string> names = Names();
  WriteList(names);

  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto run = testsupport::Background::Start(
        Korrin(ProgramPath("korrin"), work_, db->UserDsn(user, "", "parseTime=true&readTimeout=2s")));
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_TRUE(WaitFor([&] {
      const auto sessions = Sessions(admin, user);
      return sessions.size() == 4 && std::ranges::all_of(sessions, &Session::idle);
    })) << "korrin's four sessions never sat idle";
    std::string kill;
    for (const Session& s : Sessions(admin, user) | std::views::drop(1)) {
      kill += "KILL CONNECTION " + std::to_string(s.id) + ";\n";
    }
    ASSERT_TRUE(testsupport::RunScript(admin, kill));
    ASSERT_TRUE(WaitFor([&] { return Sessions(admin, user).size() == 1; }));

    {
      // Goes on again when this block ends, however it ends, so that the
      // next round, the database and the server carry on as usual.
      testsupport::FrozenServer frozen(*plain_);
      ASSERT_TRUE(frozen.frozen());
      const Ended e = WaitForEnd(*run, File("err"));
      EXPECT_TRUE(e.ended) << "korrin did not end while the server was stopped";
      EXPECT_EQ(e.result.exit_status, 2);
      EXPECT_EQ(e.result.FirstErrLine(), "panic: Error 2013 (HY000): Lost connection to server during query");
      // Exactly the lines of the names before the one that failed.
      std::string before;
      std::size_t printed = 0;
      while (printed < names.size() && before.size() < e.result.out.size()) before += LinesOf(names[printed++]);
      EXPECT_TRUE(before == e.result.out && printed < names.size())
          << "the output is not that of the first names: " << e.result.out.size() << " bytes, " << printed
          << " names";
    }
    EndSessions(admin, user);
  }
}

// korrin's later logins fail while names are left: the relay holds each at
// a step until its time-out (`timeout` or `readTimeout`, 1 s), or a
// round-robin front end sends every other one to a second server that never
// greets (the same time-outs) or that is down (at once). The test reads
// korrin's output only once one of those logins has failed, so until then
// the lookup on the live connection waits as far ahead of the first name's
// full pipe as it may, with names left. The names then go on on the
// connections there are: korrin prints and writes exactly what a direct
// run does, and exits with status 0.
TEST_F(KorrinStall, ASurplusLoginThatFailsLeavesTheNamesToTheLiveConnections) {
  std::vector<testsupport::Package> packages;
  for (int p = 0; p < kPackages; ++p) packages.push_back({PathOf(p)});
  auto [plain_db, plain_user, tls_db, tls_user] = Databases(packages);
  ASSERT_TRUE(plain_db && tls_db);
  WriteList(Names());

  // What a direct run prints and writes, over each server.
  std::map<const testsupport::TestDatabase*, std::pair<std::string, std::string>> direct;
  for (auto [db, user] : {std::pair{plain_db.get(), &plain_user}, std::pair{tls_db.get(), &tls_user}}) {
    auto run = testsupport::Background::Start(
        Korrin(ProgramPath("korrin"), work_, db->UserDsn(*user, "", "parseTime=true")));
    ASSERT_TRUE(run) << run.error().message();
    const Ended e = WaitForEnd(*run, File("err"));
    ASSERT_TRUE(e.ended && e.result.exit_status == 0) << e.result.err;
    direct[db] = {e.result.out, testsupport::ReadAll(File("aips-report.csv"))};
  }

  // Where korrin's later logins go.
  enum class Via { kRelay, kSilentServer, kServerDown };
  const struct {
    std::string name;
    testsupport::TestDatabase* db;
    const std::string* user;
    Via via;
    int turns = 0;  // what the relay passes of each later login (see login_relay.h)
  } cases[] = {
      {"plain, nothing after accept", plain_db.get(), &plain_user, Via::kRelay, 0},
      {"plain, the login's answer held", plain_db.get(), &plain_user, Via::kRelay, 1},
      {"TLS, nothing after accept", tls_db.get(), &tls_user, Via::kRelay, 0},
      {"TLS, the ServerHello held", tls_db.get(), &tls_user, Via::kRelay, 1},
      {"TLS, the login's answer held after the handshake", tls_db.get(), &tls_user, Via::kRelay, 2},
      {"plain, a front end whose second server never greets", plain_db.get(), &plain_user, Via::kSilentServer},
      {"TLS, a front end whose second server never greets", tls_db.get(), &tls_user, Via::kSilentServer},
      {"plain, a front end whose second server is down", plain_db.get(), &plain_user, Via::kServerDown},
  };
  for (const std::string bound : {"timeout=1s", "readTimeout=1s"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(bound + ", " + c.name);
      testsupport::TestDatabase& db = *c.db;
      // Through the relay it passes korrin's first login whole and holds
      // the three later ones; as the front end's second server it greets
      // no one. The front end sends korrin's first and third logins to the
      // server, the second and fourth to its second server.
      const bool fronted = c.via != Via::kRelay;
      testsupport::LoginRelay relay(db.server().port, fronted ? 0 : 1, c.turns);
      ASSERT_NE(relay.port(), 0);
      std::optional<testsupport::FrontEnd> front;
      if (fronted) {
        front.emplace(std::vector<std::string>{
            db.server().port,
            std::to_string(c.via == Via::kServerDown ? testsupport::ClosedPort() : relay.port())});
        ASSERT_NE(front->port(), 0);
      }
      const std::string dsn = testsupport::Server{std::to_string(fronted ? front->port() : relay.port()),
                                                  db.server().params}
                                  .Dsn(db.name(), "parseTime=true&" + bound, *c.user + ":");
      auto run = testsupport::Background::Start(Korrin(ProgramPath("korrin"), work_, dsn));
      ASSERT_TRUE(run) << run.error().message();
      // One of them failed while names are left (the first failure shrinks
      // the pool, so a login not yet begun by then is never tried).
      EXPECT_TRUE(WaitFor([&] {
        // Refused at once: the front end closes the login it took.
        return c.via == Via::kServerDown ? front->accepted() >= 2 : relay.given_up() >= 1;
      })) << "no later login of korrin's failed";

      const Ended e = WaitForEnd(*run, File("err"));
      EXPECT_TRUE(e.ended) << "korrin did not end";
      EXPECT_EQ(e.result.exit_status, 0) << e.result.err;
      EXPECT_EQ(e.result.err, "");
      // Whole runs' bytes, too long to show.
      EXPECT_TRUE(e.result.out == direct[c.db].first)
          << "the output differs from a direct run's: " << e.result.out.size() << " bytes";
      EXPECT_TRUE(testsupport::ReadAll(File("aips-report.csv")) == direct[c.db].second)
          << "the report differs from a direct run's";
      EndSessions(db.admin(), *c.user);
    }
  }
}

// Another client's session on a server, with the id the test names (sessions
// are opened one after another until one has it; the others are closed),
// running a statement that lasts until it is told to stop. Stopped, if it
// still runs, and closed when it goes; `admin` must outlive it.
class Stranger {
 public:
  // Sessions opened one after another on the server of `dsns` (taken in
  // turn for the strangers kept) until the server's ids pass the last of
  // `ids`: those that got one of `ids` are kept as strangers, the others
  // closed. An id the server gives a thread of its own meanwhile is missed.
  static std::vector<std::unique_ptr<Stranger>> WithIds(mysql::Pool& admin, const std::vector<std::string>& dsns,
                                                        std::vector<int64_t> ids) {
    std::vector<std::unique_ptr<Stranger>> strangers;
    const int64_t last = std::ranges::max(ids);
    for (int64_t now = 0; now < last;) {
      auto pool = mysql::Pool::Open(dsns[strangers.size() % dsns.size()]);
      if (!pool) {
        ADD_FAILURE() << pool.error().message();
        break;
      }
      const auto got = Ids(Rows(**pool, "SELECT CONNECTION_ID()"));
      if (got.size() != 1) break;
      now = got[0];
      if (std::ranges::find(ids, now) == ids.end()) continue;
      strangers.emplace_back(new Stranger(admin, std::move(*pool), now));
      EXPECT_TRUE(WaitFor([&] { return strangers.back()->Running(); }));
    }
    return strangers;
  }
  // The next session opened on the server of `dsn`, whatever its id.
  static std::unique_ptr<Stranger> Next(mysql::Pool& admin, const std::string& dsn) {
    auto pool = mysql::Pool::Open(dsn);
    const auto got = pool ? Ids(Rows(**pool, "SELECT CONNECTION_ID()")) : std::vector<int64_t>{};
    if (got.size() != 1) {
      ADD_FAILURE() << "no session on " << dsn;
      return nullptr;
    }
    std::unique_ptr<Stranger> stranger(new Stranger(admin, std::move(*pool), got[0]));
    EXPECT_TRUE(WaitFor([&] { return stranger->Running(); }));
    return stranger;
  }
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;
  ~Stranger() {
    (void)testsupport::RunScript(admin_, "KILL QUERY " + std::to_string(id_));  // may have ended already
    thread_.join();
  }

  int64_t id() const { return id_; }
  // Whether its statement runs now.
  bool Running() const {
    return !Rows(admin_, "SELECT ID FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id_) +
                             " AND INFO LIKE '%SELECT SLEEP%'")
                .empty();
  }

 private:
  Stranger(mysql::Pool& admin, std::unique_ptr<mysql::Pool> pool, int64_t id)
      : admin_(admin), pool_(std::move(pool)), id_(id), thread_([this] {
          sql::Store store;
          sql::Context ctx(store);
          (void)pool_->Query(ctx, "SELECT SLEEP(600)", {});
        }) {}

  mysql::Pool& admin_;
  std::unique_ptr<mysql::Pool> pool_;
  const int64_t id_;
  std::thread thread_;  // last: started once the rest is set up
};

// Opens and closes sessions on the server of `dsn` until one's id is past
// `id`, and returns that id (0 where a session failed).
int64_t PassId(const std::string& dsn, int64_t id) {
  int64_t now = 0;
  while (now <= id) {
    auto pool = mysql::Pool::Open(dsn);
    const auto ids = pool ? Ids(Rows(**pool, "SELECT CONNECTION_ID()")) : std::vector<int64_t>{};
    if (ids.size() != 1) {
      ADD_FAILURE() << "no session on " << dsn;
      return 0;
    }
    now = ids[0];
  }
  return now;
}

// The largest id of the sessions on the server of `admin` now.
int64_t LastId(mysql::Pool& admin) {
  const auto ids = Ids(Rows(admin, "SELECT MAX(ID) FROM information_schema.PROCESSLIST"));
  return ids.empty() ? 0 : ids[0];
}

// korrin's four scans run through a front end when the server restarts.
// The front end keeps the end of their sessions from korrin until other
// clients, of another user and of korrin's own, run statements in new
// sessions that took korrin's old ids. Then korrin learns its connections
// are lost and fails: its old sessions' ids name strangers' sessions on the
// server's new run, so none of them may be stopped (nothing of korrin's
// runs there).
TEST_F(KorrinStall, AKillNeverReachesASessionThatTookTheIdOfOneLostInARestart) {
  std::string user;
  auto db = Database(*plain_, SlowPackages(), &user);
  ASSERT_TRUE(db);
  const std::string other = db->AddUser();
  mysql::Pool& admin = db->admin();
  // A new run, so that korrin's ids come soon after those the next run
  // gives its first sessions: few sessions are opened to reach them.
  ASSERT_TRUE(plain_->Restart());
  ASSERT_EQ(StartLog(*plain_), "");
  PassId(db->UserDsn(other, ""), 30);
  WriteList({SlowName("-restart-1-"), SlowName("-restart-2-"), SlowName("-restart-3-"), SlowName("-restart-4-")});
  testsupport::FrontEnd front({plain_->port()});
  ASSERT_NE(front.port(), 0);
  auto run = testsupport::Background::Start(Korrin(
      ProgramPath("korrin"), work_, testsupport::Server{std::to_string(front.port())}.Dsn(db->name(), "parseTime=true",
                                                                                         user + ":")));
  ASSERT_TRUE(run) << run.error().message();
  std::vector<int64_t> korrins;
  ASSERT_TRUE(WaitFor([&] { return (korrins = Statements(admin, user)).size() == 4; })) << "the four scans never ran";
  std::ranges::sort(korrins);

  front.Hold();
  ASSERT_TRUE(plain_->Restart());
  ASSERT_EQ(StartLog(*plain_), "");
  const auto strangers = Stranger::WithIds(admin, {db->UserDsn(other, ""), db->UserDsn(user, "")}, korrins);
  ASSERT_GE(strangers.size(), 2u) << "too few sessions took korrin's old ids";
  front.Cut();

  const Ended e = WaitForEnd(*run, File("err"));
  EXPECT_TRUE(e.ended) << "korrin did not end once its connections were lost";
  EXPECT_EQ(e.result.exit_status, 2);
  EXPECT_EQ(e.result.out, "");
  for (const auto& stranger : strangers) EXPECT_TRUE(stranger->Running()) << "session " << stranger->id() << " stopped";
  std::vector<int64_t> running = Statements(admin, user);
  std::erase_if(running, [&](int64_t id) { return std::ranges::find(korrins, id) != korrins.end(); });
  EXPECT_EQ(running, std::vector<int64_t>{}) << "korrin's statements run on after it ended";
}

// korrin over aips.csv through `front`, to `database` as `user`.
core::Result<testsupport::Background> KorrinThrough(const std::filesystem::path& korrin,
                                                   const std::filesystem::path& work,
                                                   const testsupport::FrontEnd& front, const std::string& database,
                                                   const std::string& user) {
  return testsupport::Background::Start(Korrin(
      korrin, work, testsupport::Server{std::to_string(front.port())}.Dsn(database, "parseTime=true", user + ":")));
}

// Waits until korrin's four scans (of `user`) run two on each server, and
// gives their sessions' ids on each, in order.
testing::AssertionResult TwoScansOnEach(mysql::Pool& admin_a, mysql::Pool& admin_b, const std::string& user,
                                        std::vector<int64_t>* on_a, std::vector<int64_t>* on_b) {
  if (!WaitFor([&] {
        *on_a = Statements(admin_a, user);
        *on_b = Statements(admin_b, user);
        return on_a->size() == 2 && on_b->size() == 2;
      })) {
    return testing::AssertionFailure() << "the four scans never ran two on each server";
  }
  std::ranges::sort(*on_a);
  std::ranges::sort(*on_b);
  return testing::AssertionSuccess();
}

// Kills the statement of the name marked `first`, on whichever server it
// runs, and expects korrin's `run` (its standard error in `err`) to fail by
// it, none of korrin's statements (of `user`, but the strangers' on the
// first server) to run on either server a moment later, and every
// stranger's to run on.
void ExpectOnlyKorrinsStoppedOnEach(testsupport::Background& run, const std::filesystem::path& err,
                                    mysql::Pool& admin_a, mysql::Pool& admin_b, const std::string& user,
                                    const std::string& first, const std::vector<std::unique_ptr<Stranger>>& strangers) {
  int64_t session = 0;
  mysql::Pool* killer = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (mysql::Pool* admin : {&admin_a, &admin_b}) {
      if ((session = SessionOf(*admin, first)) != 0) {
        killer = admin;
        return true;
      }
    }
    return false;
  }));
  ASSERT_TRUE(testsupport::RunScript(*killer, "KILL QUERY " + std::to_string(session)));

  const Ended e = WaitForEnd(run, err);
  EXPECT_TRUE(e.ended) << "korrin did not end after its first name failed";
  EXPECT_EQ(e.result.exit_status, 2);
  EXPECT_EQ(e.result.FirstErrLine(), "panic: Error 1317 (70100): Query execution was interrupted");
  std::vector<int64_t> running_a, running_b;
  EXPECT_TRUE(WaitFor(
      [&] {
        running_a = Statements(admin_a, user);
        std::erase_if(running_a, [&](int64_t id) {
          return std::ranges::any_of(strangers, [&](const auto& stranger) { return stranger->id() == id; });
        });
        running_b = Statements(admin_b, user);
        return running_a.empty() && running_b.empty();
      },
      std::chrono::seconds(2)))
      << running_a.size() << " and " << running_b.size() << " of korrin's statements still run on the servers";
  for (const auto& stranger : strangers) EXPECT_TRUE(stranger->Running()) << "session " << stranger->id() << " stopped";
}

// korrin's four connections go through a round-robin front end, two to each
// of two servers; on the first server, strangers (another user, and
// korrin's own) run statements in sessions whose ids are those of korrin's
// on the second. The first name's statement is killed: korrin tells each
// server to stop its own statements there, over a connection that reaches
// it, and stops no stranger's.
TEST_F(KorrinStall, EachServerIsToldToStopKorrinsOwnStatementsOnly) {
  OnBoth both;
  ASSERT_TRUE(DatabasesOn(*plain_, *second_, &both));
  auto& [db_a, db_b, user] = both;
  const std::string other = db_a->AddUser();
  mysql::Pool& admin_a = db_a->admin();
  mysql::Pool& admin_b = db_b->admin();
  // The second server's ids ahead of the first's, so that the first one's
  // next sessions can take those of korrin's on the second.
  PassId(db_b->UserDsn(user, ""), LastId(admin_a) + 20);
  const std::string first = "-spread-first-";
  WriteList({SlowName(first), SlowName("-spread-2-"), SlowName("-spread-3-"), SlowName("-spread-4-")});
  testsupport::FrontEnd front({plain_->port(), second_->port()});
  ASSERT_NE(front.port(), 0);
  auto run = KorrinThrough(ProgramPath("korrin"), work_, front, db_a->name(), user);
  ASSERT_TRUE(run) << run.error().message();
  std::vector<int64_t> on_a, on_b;
  ASSERT_TRUE(TwoScansOnEach(admin_a, admin_b, user, &on_a, &on_b));
  auto strangers = Stranger::WithIds(admin_a, {db_a->UserDsn(other, ""), db_a->UserDsn(user, "")}, on_b);
  ASSERT_FALSE(strangers.empty()) << "no session on the first server took the id of one of korrin's on the second";
  ExpectOnlyKorrinsStoppedOnEach(*run, File("err"), admin_a, admin_b, user, first, strangers);
  strangers.clear();
  EndSessions(admin_a, user);
  EndSessions(admin_b, user);
}

// What a server says of itself: its host name, port, data directory,
// server_id, derived id and the second it started.
std::string Identity(mysql::Pool& admin) {
  const auto rows = Rows(admin,
                         "SELECT CONCAT_WS('/', @@hostname, @@port, @@datadir, @@server_id, @@server_uid, "
                         "UNIX_TIMESTAMP() - CAST(VARIABLE_VALUE AS SIGNED)) FROM information_schema.GLOBAL_STATUS "
                         "WHERE VARIABLE_NAME = 'UPTIME'");
  std::string identity;
  if (rows.size() == 1) (void)values::Scan(rows[0][0], identity);
  return identity;
}

// The client port of a session, from its HOST as the server shows it.
int ClientPort(const std::string& host) { return std::stoi(host.substr(host.rfind(':') + 1)); }

// korrin's four connections go through a round-robin front end, two to each
// of two servers set up alike, which say the same of themselves. On the
// first, strangers run statements in sessions whose ids are those of
// korrin's two on the second: one of another user, and one of korrin's own
// user from the very client address and port of korrin's session there.
// The first name's statement is killed: korrin's own statements stop on
// both servers, and neither stranger's does.
TEST_F(KorrinStall, TwinServersAreEachToldToStopKorrinsOwnStatementsOnly) {
  if (const std::string why = testsupport::OwnServer::WhyNoTwins(); !why.empty()) GTEST_SKIP() << why;
  auto twins = testsupport::OwnServer::StartTwins();
  ASSERT_TRUE(twins) << twins.error().message();
  testsupport::OwnServer& a = *twins->first;
  testsupport::OwnServer& b = *twins->second;
  ASSERT_EQ(StartLog(a), "");
  ASSERT_EQ(StartLog(b), "");
  OnBoth both;
  ASSERT_TRUE(DatabasesOn(a, b, &both));
  auto& [db_a, db_b, user] = both;
  const std::string other = db_a->AddUser();
  mysql::Pool& admin_a = db_a->admin();
  mysql::Pool& admin_b = db_b->admin();
  EXPECT_EQ(Identity(admin_a), Identity(admin_b)) << "the twins do not look alike";
  // The second's ids ahead of the first's, so that the first one's next
  // sessions can take those of korrin's on the second.
  PassId(db_b->UserDsn(user, ""), LastId(admin_a) + 20);
  const std::string first = "-twin-first-";
  WriteList({SlowName(first), SlowName("-twin-2-"), SlowName("-twin-3-"), SlowName("-twin-4-")});
  testsupport::FrontEnd front({a.port(), "127.0.0.2:" + b.port()});
  ASSERT_NE(front.port(), 0);
  auto run = KorrinThrough(ProgramPath("korrin"), work_, front, db_a->name(), user);
  ASSERT_TRUE(run) << run.error().message();
  std::vector<int64_t> on_a, on_b;
  ASSERT_TRUE(TwoScansOnEach(admin_a, admin_b, user, &on_a, &on_b));
  const auto hosts = Rows(admin_b, "SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = ?", {on_b[0]});
  ASSERT_EQ(hosts.size(), 1u);
  std::string host;
  ASSERT_TRUE(values::Scan(hosts[0][0], host));

  // A session of korrin's user on the first server with the id, client
  // address and port of korrin's first session on the second, and one of
  // another user with the id of its second.
  ASSERT_EQ(PassId(db_a->UserDsn(other, ""), on_b[0] - 2), on_b[0] - 1)
      << "the first server's ids passed those of korrin's sessions on the second";
  testsupport::FrontEnd same_port({a.port()}, ClientPort(host));
  ASSERT_NE(same_port.port(), 0);
  std::vector<std::unique_ptr<Stranger>> strangers;
  strangers.push_back(Stranger::Next(
      admin_a, testsupport::Server{std::to_string(same_port.port())}.Dsn(db_a->name(), "", user + ":")));
  ASSERT_TRUE(strangers.back());
  ASSERT_EQ(strangers.back()->id(), on_b[0]) << "a thread of the server's own took the id";
  EXPECT_EQ(Rows(admin_a, "SELECT ID FROM information_schema.PROCESSLIST WHERE ID = ? AND HOST = ? AND USER = ?",
                 {on_b[0], host, user})
                .size(),
            1u)
      << "the stranger's session does not look like korrin's on the second server";
  for (auto& stranger : Stranger::WithIds(admin_a, {db_a->UserDsn(other, "")}, {on_b[1]})) {
    strangers.push_back(std::move(stranger));
  }
  ASSERT_EQ(strangers.size(), 2u) << "no session on the first server took the id of korrin's second on the second";

  ExpectOnlyKorrinsStoppedOnEach(*run, File("err"), admin_a, admin_b, user, first, strangers);
  strangers.clear();
  EndSessions(admin_a, user);
  EndSessions(admin_b, user);
}

// How a run behind a front end ends.
enum class End {
  kSignal,       // SIGTERM while korrin's scan runs
  kReadTimeout,  // korrin's scan outlasts readTimeout=1s
  kRestart,      // a server behind the front end is restarted under a scan of korrin's
};

// korrin's scan runs on the live server A behind a round-robin front end
// whose other servers are down (nothing listens), refuse korrin's password
// (B, where korrin's user has another), or are restarted under korrin (B,
// which ends the run). Few enough names that korrin's own logins are
// known, so the stop's first login for its KILLs lands on such a server: it
// fails, and the stop goes on to the next login, which the front end sends
// to A. korrin's statement there is stopped, however the run ends.
TEST_F(KorrinStall, TheStopGoesOnPastALoginThatFailsBehindAFrontEnd) {
  OnBoth both;
  ASSERT_TRUE(DatabasesOn(*plain_, *second_, &both));
  auto& [db_a, db_b, user] = both;
  mysql::Pool& admin_a = db_a->admin();
  const std::string a = plain_->port(), b = second_->port(), down = std::to_string(testsupport::ClosedPort());
  // korrin's user on B, under another password than korrin's (none).
  const auto password_on_b = [&](const std::string& password) {
    std::string script;
    for (const char* host : {"localhost", "127.0.0.1"}) {
      script += "ALTER USER '" + user + "'@'" + host + "' IDENTIFIED BY " + testsupport::SqlString(password) + ";\n";
    }
    return testsupport::RunScript(db_b->admin(), script);
  };

  const struct {
    std::string name;
    std::vector<std::string> servers;  // in the front end's turn
    int names;                         // korrin's connections: one a name
    End end;
    bool b_refuses = false;
  } cases[] = {
      // korrin's one connection goes to A; the stop's first to a down one
      // (the third, past two down ones, reaches A).
      {"A and a down server, SIGTERM", {a, down}, 1, End::kSignal},
      {"A and a down server, readTimeout", {a, down}, 1, End::kReadTimeout},
      {"A and two down servers, SIGTERM", {a, down, down}, 1, End::kSignal},
      {"A and two down servers, readTimeout", {a, down, down}, 1, End::kReadTimeout},
      {"A and a B that refuses korrin's password, SIGTERM", {a, b}, 1, End::kSignal, true},
      {"A and a B that refuses korrin's password, readTimeout", {a, b}, 1, End::kReadTimeout, true},
      // The first name's scan on B, the second's on A; B's restart ends the
      // first, and the stop's first login meets B while it is down.
      {"B restarted under korrin, and A", {b, a}, 2, End::kRestart},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mark = "-past-" + std::to_string(++round) + "-";
    std::vector<std::string> names;
    for (int n = 1; n <= c.names; ++n) names.push_back(SlowName(mark + std::to_string(n)));
    WriteList(names);
    ASSERT_TRUE(testsupport::RunScript(admin_a, "TRUNCATE TABLE mysql.general_log"));
    if (c.b_refuses) {
      ASSERT_TRUE(password_on_b("not korrin's"));
    }
    testsupport::FrontEnd front(c.servers);
    ASSERT_NE(front.port(), 0);
    const std::string params = c.end == End::kReadTimeout ? "parseTime=true&readTimeout=1s" : "parseTime=true";
    auto run = testsupport::Background::Start(Korrin(
        ProgramPath("korrin"), work_, testsupport::Server{std::to_string(front.port())}.Dsn(db_a->name(), params, user + ":")));
    ASSERT_TRUE(run) << run.error().message();

    // Whether something of korrin's runs on A when the stop comes. A
    // restart ends the run at once only where it ends the first name's
    // scan, as it does unless a system running korrin late gave the first
    // name to the second connection.
    bool left_on_a = true;
    if (c.end == End::kSignal) {
      ASSERT_TRUE(WaitFor([&] { return Statements(admin_a, user).size() == 1; })) << "korrin's scan never ran on A";
      ::kill(run->pid(), SIGTERM);
    } else if (c.end == End::kRestart) {
      ASSERT_TRUE(WaitFor([&] {
        return Statements(admin_a, user).size() == 1 && Statements(db_b->admin(), user).size() == 1;
      })) << "korrin's scans never ran one on each server";
      left_on_a = SessionOf(db_b->admin(), mark + "1") != 0;
      ASSERT_TRUE(second_->Restart());
      ASSERT_EQ(StartLog(*second_), "");
    }

    const Ended e = WaitForEnd(*run, File("err"));
    EXPECT_TRUE(e.ended) << "korrin did not end";
    if (c.end == End::kSignal) {
      EXPECT_EQ(e.result.signal, SIGTERM) << "exit status " << e.result.exit_status;
    } else {
      EXPECT_EQ(e.result.exit_status, 2);
    }
    if (c.end == End::kReadTimeout) {
      EXPECT_EQ(e.result.FirstErrLine(), "panic: Error 2013 (HY000): Lost connection to server during query");
    }
    EXPECT_TRUE(!left_on_a || !Rows(admin_a,
                                    "SELECT argument FROM mysql.general_log WHERE command_type = 'Query' AND "
                                    "user_host LIKE CONCAT(?, '[%') AND argument LIKE 'KILL QUERY %'",
                                    {user})
                                   .empty())
        << "korrin's stop never reached A";
    ExpectNothingRunsSoon(admin_a, user);
    if (c.b_refuses) {
      EXPECT_TRUE(password_on_b(""));
    }
    EndSessions(admin_a, user);
    EndSessions(db_b->admin(), user);
  }
}

// How many statements of `user`'s the server's general log shows as
// `command` ('Prepare', 'Execute', ...).
size_t Logged(mysql::Pool& admin, const std::string& user, const std::string& command) {
  const auto ids = Ids(Rows(admin,
                            "SELECT COUNT(*) FROM mysql.general_log WHERE command_type = ? AND "
                            "user_host LIKE CONCAT(?, '[%')",
                            {command, user}));
  return ids.empty() ? 0 : static_cast<size_t>(ids[0]);
}

// korrin's four connections reach the server over a slow link: what korrin
// sends on them arrives a while later (up to half a second), what its stop
// sends on the connections it opens comes sooner. A SIGTERM comes once
// every lookup's statement is prepared and an execution is still on its
// way: the stop finds that session idle, no statement shown, and must ask
// after it again until its statement shows, and stop it. Once all korrin
// sent has arrived and korrin has ended, none of its statements runs, and
// each that the server began was told to stop.
TEST_F(KorrinStall, AStatementStillOnItsWayWhenTheStopComesIsStopped) {
  using std::chrono::milliseconds;
  auto [plain_db, plain_user, tls_db, tls_user] = Databases(SlowPackages());
  ASSERT_TRUE(plain_db && tls_db);
  const struct {
    std::string name;
    testsupport::TestDatabase* db;
    const std::string* user;
    milliseconds lookups;  // the delay of korrin's four connections
    milliseconds stop;     // and of those after them, the stop's
  } cases[] = {
      {"plain, 0.5 s and 0.05 s", plain_db.get(), &plain_user, milliseconds(500), milliseconds(50)},
      {"plain, 0.2 s and none", plain_db.get(), &plain_user, milliseconds(200), milliseconds(0)},
      {"TLS, 0.5 s and none", tls_db.get(), &tls_user, milliseconds(500), milliseconds(0)},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDatabase& db = *c.db;
    mysql::Pool& admin = db.admin();
    const std::string& user = *c.user;
    const std::string mark = "-on-its-way-" + std::to_string(++round) + "-";
    WriteList({SlowName(mark + "1"), SlowName(mark + "2"), SlowName(mark + "3"), SlowName(mark + "4")});
    ASSERT_TRUE(testsupport::RunScript(admin, "TRUNCATE TABLE mysql.general_log"));
    testsupport::SlowLink link(db.server().port, {c.lookups, c.lookups, c.lookups, c.lookups, c.stop});
    ASSERT_NE(link.port(), 0);
    // The stop's bound (`timeout`) well past the link's delay, however
    // late a loaded machine runs the relay.
    const std::string dsn = testsupport::Server{std::to_string(link.port()), db.server().params}.Dsn(
        db.name(), "parseTime=true&timeout=20s", user + ":");
    auto run = testsupport::Background::Start(Korrin(ProgramPath("korrin"), work_, dsn));
    ASSERT_TRUE(run) << run.error().message();
    // Once the four are prepared, what korrin has on the way is executions.
    // Should every one have arrived before the test looks, the signal comes
    // all the same, while they run.
    EXPECT_TRUE(WaitFor([&] {
      return Logged(admin, user, "Prepare") == 4 && (link.in_flight() > 0 || Logged(admin, user, "Execute") == 4);
    })) << "korrin's lookups were never sent";
    ::kill(run->pid(), SIGTERM);

    const Ended e = WaitForEnd(*run, File("err"));
    EXPECT_TRUE(e.ended) << "korrin did not end after the signal";
    EXPECT_EQ(e.result.signal, SIGTERM) << "exit status " << e.result.exit_status;
    EXPECT_TRUE(WaitFor([&] { return link.in_flight() == 0; })) << "what korrin sent never arrived";
    ExpectNothingRunsSoon(admin, user);
    // The server ends each session once it reads its close, after its
    // statement: then every execution it began is in its log.
    EXPECT_TRUE(WaitFor([&] {
      return Rows(admin, "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = ?", {user}).empty();
    }));
    EXPECT_EQ(Ids(Rows(admin,
                       "SELECT CAST(e.thread_id AS SIGNED) FROM mysql.general_log e WHERE e.command_type = 'Execute' "
                       "AND e.user_host LIKE CONCAT(?, '[%') AND NOT EXISTS (SELECT 1 FROM mysql.general_log k "
                       "WHERE k.command_type = 'Query' AND k.user_host LIKE CONCAT(?, '[%') AND "
                       "CONVERT(k.argument USING utf8mb4) = CONCAT('KILL QUERY ', e.thread_id))",
                       {user, user})),
              std::vector<int64_t>{})
        << "sessions whose statement ran without a KILL";
    EndSessions(admin, user);
  }
}

}  // namespace
