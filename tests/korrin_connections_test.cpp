// Runs the real `korrin` program against servers set up the way production
// servers often are: users granted fewer sessions than korrin's lookups in
// flight, a server whose free slots other users' sessions hold, and a short
// idle time-out while standard output waits for its reader. Each run must
// print and write exactly what an unrestricted run does. The server comes
// from KORRIN_TEST_MYSQL_PORT (see scripts/with-mariadb); tests that change
// the server's global settings start a throwaway server of their own, since
// other suites share that one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "lib/mysql/pool.h"
#include "lib/sql/store.h"
#include "tests/support/files.h"
#include "tests/support/mysql_server.h"
#include "tests/support/process.h"
#include "tests/support/program_test.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::ReadAll;
using testsupport::WaitFor;
using testsupport::WriteAll;

constexpr char kReport[] = "aips-report.csv";
constexpr int kPackages = 3000;
constexpr int kNames = 1500;

// The stored path of package `p` (0-based; its id is p + 1). Packages sit in
// collections of three.
std::string PathOf(int p) {
  char path[96];
  std::snprintf(path, sizeof path, "/var/aipstore/coll-%d/acc-%05d-4f7e-b1d2-6c0f3e2a9d4b.7z", p / 3, p);
  return path;
}

// The list's names: of every three, one matches nothing, one a package and
// one the three packages of a collection.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (int n = 0; n < kNames; ++n) {
    char name[32];
    if (n % 3 == 0) {
      std::snprintf(name, sizeof name, "lost-%d", n);
    } else if (n % 3 == 1) {
      std::snprintf(name, sizeof name, "acc-%05d", (n * 7) % kPackages);
    } else {
      std::snprintf(name, sizeof name, "coll-%d/", (n * 5) % (kPackages / 3));
    }
    names.emplace_back(name);
  }
  return names;
}

// What one lookup after another prints and reports for the list (the paths
// of a name in id order, as the server's scan returns them).
struct Expected {
  std::string list;
  std::string out;
  std::string report;
};
Expected Expect() {
  std::vector<std::string> paths;
  for (int p = 0; p < kPackages; ++p) paths.push_back(PathOf(p));
  Expected e;
  for (const std::string& name : Names()) {
    e.list += name + ",x\n";
    e.report += name;
    for (const std::string& path : paths) {
      if (path.find(name) == std::string::npos) continue;
      e.out += "AIP Found: " + path + "\n";
      e.report += "," + path;
    }
    e.report += "\n";
  }
  return e;
}

// korrin in a directory of its own, against a database of the test's own
// that holds the generated tables and the packages of PathOf. The test's
// own statements while korrin runs go through the stock client, so that
// nothing of what the test checks rests on the pool under test.
class KorrinConnections : public testsupport::ProgramTest {
 protected:
  // Whether the test needs a server of its own.
  virtual bool OwnsServer() const { return false; }

  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    if (testsupport::ServerPort().empty()) GTEST_SKIP() << testsupport::kNoServer;
    testsupport::Server server = testsupport::SharedServer();
    if (OwnsServer()) {
      auto own = testsupport::OwnServer::Start();
      ASSERT_TRUE(own) << own.error().message();
      server_ = std::move(*own);
      server = server_->server();
    }
    port_ = server.port;
    auto db = testsupport::TestDatabase::Create("kconn", {}, server);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    std::vector<testsupport::Package> packages;
    for (int p = 0; p < kPackages; ++p) packages.push_back({PathOf(p)});
    ASSERT_TRUE(db_->AddPackages(packages));
    WriteAll(File("aips.csv"), expected_.list);
  }

  // The database goes before its server.
  void TearDown() override { db_.reset(); }

  // Runs `script` through the stock client as root; the output, tab
  // separated without column names, goes to `*out`.
  testing::AssertionResult Sql(const std::string& script, std::string* out = nullptr) const {
    auto r = testsupport::Run({.executable = "mariadb",
                               .args = {"--no-defaults", "--protocol=tcp", "--host=127.0.0.1", "--port=" + port_,
                                        "--user=root", "--batch", "--skip-column-names"},
                               .stdin_data = script});
    if (!r) return testing::AssertionFailure() << r.error().message();
    if (r->exit_status != 0) return testing::AssertionFailure() << r->err << "\n" << script.substr(0, 300);
    if (out != nullptr) *out = r->out;
    return testing::AssertionSuccess();
  }
  // The number a one-cell query returns, or -1.
  long Count(const std::string& query) const {
    std::string out;
    if (!Sql(query, &out)) return -1;
    return std::strtol(out.c_str(), nullptr, 10);
  }
  // The sessions `user` has on the server now.
  long SessionsOf(const std::string& user, const std::string& running = "%") const {
    return Count("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" + user + "' AND COALESCE(INFO, '') LIKE '" +
                 running + "'");
  }

  // A connection string to the test's database as `user`, who has no
  // password.
  std::string Dsn(const std::string& user) const { return db_->server().Dsn(db_->name(), "parseTime=true", user); }

  testsupport::Command Korrin(const std::string& user) const { return Program("korrin", {"-mysql", Dsn(user)}); }

  // The run is exactly an unrestricted one.
  void ExpectTheWholeRun(const ProcessResult& r) const {
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == expected_.out) << "the output differs; " << r.out.size() << " bytes of " << expected_.out.size();
    EXPECT_TRUE(ReadAll(work_ / kReport) == expected_.report) << "the report differs";
  }

  static inline const Expected expected_ = Expect();
  std::string port_;  // the server's
  std::unique_ptr<testsupport::OwnServer> server_;
  std::unique_ptr<testsupport::TestDatabase> db_;
};

// The tests that change the server's global settings.
class KorrinOwnServer : public KorrinConnections {
 protected:
  bool OwnsServer() const override { return true; }
};

// korrin runs four lookups at once; a user granted fewer sessions gets the
// same run over the sessions there are.
TEST_F(KorrinConnections, UsersGrantedFewerSessionsGetTheWholeRun) {
  for (int limit : {1, 2, 3}) {
    SCOPED_TRACE(limit);
    const std::string user = db_->AddUser("", {.limits = "MAX_USER_CONNECTIONS " + std::to_string(limit)});
    ExpectTheWholeRun(Run(Korrin(user)));
  }
}

// The server's free session slots are two, the rest held by another user's
// sessions: the run is the whole run.
TEST_F(KorrinOwnServer, AServerWithTwoFreeSlotsGivesTheWholeRun) {
  const std::string holder = db_->AddUser();
  const std::string user = db_->AddUser();
  // Every session but the one asking, root's included (root may still log
  // in once past the limit); the server's least setting is 10.
  const long others =
      Count("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'THREADS_CONNECTED'") - 1;
  ASSERT_GE(others, 0);
  const long held = std::max(3L, 8 - others);
  ASSERT_TRUE(Sql("SET GLOBAL max_connections = " + std::to_string(others + held + 2)));
  std::vector<std::unique_ptr<mysql::Pool>> holders;
  for (long i = 0; i < held; ++i) {
    auto pool = mysql::Pool::Open(Dsn(holder));
    ASSERT_TRUE(pool);
    auto st = (*pool)->Ping();
    ASSERT_TRUE(st) << st.error().message();
    holders.push_back(std::move(*pool));
  }
  ASSERT_EQ(SessionsOf(holder), held);
  ExpectTheWholeRun(Run(Korrin(user)));
}

// The server closes sessions idle for a second, and standard output's reader
// waits until the server has closed every session korrin had: the lookups,
// blocked behind the full pipe, find their sessions closed, and the run is
// still the whole run.
TEST_F(KorrinOwnServer, SessionsClosedWhileOutputWaitsAreReplaced) {
  const std::string user = db_->AddUser();
  ASSERT_TRUE(Sql("SET GLOBAL wait_timeout = 1"));
  testsupport::Command piped = Korrin(user);
  piped.args.insert(piped.args.begin(), {"-c",
                                         "\"$0\" \"$@\" | { until [ -e go ]; do sleep 0.05; done; exec cat; }; "
                                         "exit \"${PIPESTATUS[0]}\"",
                                         piped.executable});
  piped.executable = "bash";
  piped.argv0 = "bash";
  auto run = std::async(std::launch::async, [&] { return Run(piped); });
  // The report is made after the ping, so korrin had a session by then.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(work_ / kReport) && SessionsOf(user) == 0; }))
      << "the server did not close korrin's sessions";
  WriteAll(work_ / "go", "");
  ExpectTheWholeRun(run.get());
}

// A lookup whose session the server ends while it runs fails the run as
// before: its statement is not sent again. The four lookups in flight wait
// for a table lock until they are ended, so the first name fails.
TEST_F(KorrinConnections, ALookupEndedWhileRunningFailsTheRun) {
  const std::string user = db_->AddUser();
  auto locker = mysql::Pool::Open(db_->Dsn(""));
  ASSERT_TRUE(locker);
  sql::Store store;
  sql::Context ctx(store);
  auto locked = (*locker)->Exec(ctx, "LOCK TABLES locations_package WRITE", {});
  ASSERT_TRUE(locked) << locked.error().message();

  WriteAll(work_ / kReport, "earlier\n");
  auto run = std::async(std::launch::async, [&] { return Run(Korrin(user)); });
  const bool waiting = WaitFor([&] { return SessionsOf(user, "%SELECT%locations_package%") == 4; });
  EXPECT_TRUE(waiting) << "korrin's lookups never waited for the lock";
  std::string ids;
  EXPECT_TRUE(Sql("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '" + user + "'", &ids));
  std::string kill;
  for (size_t at = 0; at < ids.size();) {
    const size_t eol = ids.find('\n', at);
    kill += "KILL CONNECTION " + ids.substr(at, eol - at) + ";";
    at = eol == std::string::npos ? ids.size() : eol + 1;
  }
  EXPECT_TRUE(Sql(kill));
  EXPECT_TRUE((*locker)->Exec(ctx, "UNLOCK TABLES", {}));

  const ProcessResult r = run.get();
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.FirstErrLine(), "panic: Error 2013 (HY000): Lost connection to server during query");
  EXPECT_EQ(ReadAll(work_ / kReport), "");
}

}  // namespace
