// Runs the real `korrin` program against servers set up the way production
// servers often are: users granted fewer sessions than korrin's lookups in
// flight, a server whose free slots other users' sessions hold, and a short
// idle time-out while standard output waits for its reader. Each run must
// print and write exactly what an unrestricted run does. The server comes
// from KORRIN_TEST_MYSQL_PORT (see scripts/with-mariadb); tests that change
// the server's global settings start a throwaway server of their own, since
// other suites share that one.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
#include "tests/support/process.h"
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

// A port nothing listens on now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A throwaway server of the test's own (scripts/services/mariadb), stopped
// and removed with this object.
class OwnServer {
 public:
  OwnServer() {
    std::string templ = (fs::temp_directory_path() / "korrin-conn.XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return;
    dir_ = templ;
    port_ = std::to_string(FreePort());
    auto r = testsupport::Run(Script({"start", dir_.string(), port_}));
    if (r && r->exit_status == 0) {
      started_ = true;
    } else {
      error_ = r ? r->err : r.error().message();
    }
  }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;
  ~OwnServer() {
    if (dir_.empty()) return;
    (void)testsupport::Run(Script({"stop", dir_.string()}));
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  const std::string& port() const { return port_; }

 private:
  static testsupport::Command Script(std::vector<std::string> args) {
    args.insert(args.begin(), (fs::path(KORRIN_SOURCE_DIR) / "scripts" / "services" / "mariadb").string());
    return {.executable = "bash", .args = std::move(args)};
  }

  fs::path dir_;
  std::string port_;
  bool started_ = false;
  std::string error_;
};

// korrin in a directory of its own, against a database of the test's own
// that holds the generated tables and the packages of PathOf. The test's own
// statements go through the stock client, so that nothing of the test rests
// on the pool under test.
class KorrinConnections : public ::testing::Test {
 protected:
  // Whether the test needs a server of its own.
  virtual bool OwnsServer() const { return false; }

  void SetUp() override {
    const char* build = std::getenv("KORRIN_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "KORRIN_BUILD_DIR is not set (run the tests through CTest)";
    build_ = build;
    const char* port = std::getenv("KORRIN_TEST_MYSQL_PORT");
    if (port == nullptr) GTEST_SKIP() << "KORRIN_TEST_MYSQL_PORT is not set; run the tests under scripts/with-mariadb";
    port_ = port;
    if (OwnsServer()) {
      server_ = std::make_unique<OwnServer>();
      ASSERT_TRUE(server_->started()) << server_->error();
      port_ = server_->port();
    }
    std::string templ = (fs::temp_directory_path() / "korrin-conn.XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    work_ = templ;

    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    tag_ = ("kconn_" + std::to_string(::getpid()) + "_" + name).substr(0, 40);
    database_ = tag_;
    ASSERT_TRUE(Sql("CREATE DATABASE `" + database_ + "`"));
    ASSERT_TRUE(Sql("USE `" + database_ + "`;\n" + ReadAll(fs::path(build_) / "generated" / "schema.sql") +
                    ";\nSET FOREIGN_KEY_CHECKS = 0;\n"
                    "INSERT INTO locations_package (uuid, current_path, size, package_type, status, current_location_id) "
                    "SELECT CONCAT('pkg-', seq), CONCAT('/var/aipstore/coll-', seq DIV 3, '/acc-', LPAD(seq, 5, '0'), "
                    "'-4f7e-b1d2-6c0f3e2a9d4b.7z'), 0, 'AIP', 'UPLOADED', 'no-such-location' FROM seq_0_to_" +
                    std::to_string(kPackages - 1) + " ORDER BY seq"));
    WriteAll(work_ / "aips.csv", expected_.list);
  }

  void TearDown() override {
    if (!database_.empty()) {
      std::string drop = "DROP DATABASE IF EXISTS `" + database_ + "`;";
      for (const std::string& user : users_) drop += "DROP USER IF EXISTS '" + user + "'@'%';";
      EXPECT_TRUE(Sql(drop));
    }
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
  }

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

  // A user that may read the test's database, with `limits` (a WITH clause
  // of CREATE USER, or nothing).
  std::string AddUser(const std::string& suffix, const std::string& limits = "") {
    const std::string user = tag_.substr(0, 30) + "_" + suffix;
    users_.push_back(user);
    EXPECT_TRUE(Sql("CREATE USER '" + user + "'@'%' " + limits + ";\nGRANT SELECT ON `" + database_ + "`.* TO '" + user +
                    "'@'%'"));
    return user;
  }
  std::string Dsn(const std::string& user) const {
    return user + "@tcp(127.0.0.1:" + port_ + ")/" + database_ + "?parseTime=true";
  }

  testsupport::Command Korrin(const std::string& user) const {
    return {.executable = (fs::path(build_) / "cmd" / "korrin" / "korrin").string(),
            .args = {"-mysql", Dsn(user)},
            .argv0 = "korrin",
            .cwd = work_.string()};
  }
  ProcessResult Run(const testsupport::Command& command) const {
    auto r = testsupport::Run(command);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : ProcessResult{};
  }
  // The run is exactly an unrestricted one.
  void ExpectTheWholeRun(const ProcessResult& r) const {
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == expected_.out) << "the output differs; " << r.out.size() << " bytes of " << expected_.out.size();
    EXPECT_TRUE(ReadAll(work_ / kReport) == expected_.report) << "the report differs";
  }

  static inline const Expected expected_ = Expect();
  std::string build_;
  std::string port_;
  std::unique_ptr<OwnServer> server_;
  fs::path work_;
  std::string tag_;
  std::string database_;
  std::vector<std::string> users_;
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
    const std::string user = AddUser(std::to_string(limit), "WITH MAX_USER_CONNECTIONS " + std::to_string(limit));
    ExpectTheWholeRun(Run(Korrin(user)));
  }
}

// The server's free session slots are two, the rest held by another user's
// sessions: the run is the whole run.
TEST_F(KorrinOwnServer, AServerWithTwoFreeSlotsGivesTheWholeRun) {
  const std::string holder = AddUser("holder");
  const std::string user = AddUser("runner");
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
  const std::string user = AddUser("idle");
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
  const std::string user = AddUser("ended");
  auto locker = mysql::Pool::Open("root@tcp(127.0.0.1:" + port_ + ")/" + database_);
  ASSERT_TRUE(locker);
  sql::Store store;
  sql::Context ctx(store);
  auto locked = (*locker)->Exec(ctx, "LOCK TABLES locations_package WRITE", {});
  ASSERT_TRUE(locked) << locked.error().message();

  WriteAll(work_ / kReport, "earlier\n");
  auto run = std::async(std::launch::async, [&] { return Run(Korrin(user)); });
  const bool waiting = WaitFor([&] { return SessionsOf(user, "SELECT%locations_package%") == 4; });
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
