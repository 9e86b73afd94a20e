// Runs the real `korrin` program in a fresh directory against a real MariaDB
// loaded with the generated DDL, and checks the exact bytes it prints and
// writes, its exit status and what it leaves on disk. Each test that needs
// the server gets a database of its own; the server comes from
// KORRIN_TEST_MYSQL_PORT (see scripts/with-mariadb).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/mysql/pool.h"
#include "lib/sql/store.h"
#include "tests/support/files.h"
#include "tests/support/listener.h"
#include "tests/support/mysql_server.h"
#include "tests/support/process.h"
#include "tests/support/program_test.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::ProcessResult;

constexpr char kUsage[] =
    "Usage of korrin:\n"
    "  -csv string\n"
    "    \tPath to the CSV file containing AIP names (default \"aips.csv\")\n"
    "  -mysql string\n"
    "    \tmysql connection string (default \"root@tcp(127.0.0.1:62001)/KORRIN?parseTime=true\")\n";

constexpr char kReport[] = "aips-report.csv";

using testsupport::ReadAll;
using testsupport::WriteAll;
using testsupport::RunScript;

// A connection string to a port where nothing listens.
std::string UnreachableDsn() {
  return "root@tcp(127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + ")/KORRIN?parseTime=true";
}

// The program, run in a directory of its own that is removed afterwards.
class KorrinCli : public testsupport::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    korrin_ = ProgramPath("korrin");
  }

  testsupport::Command Command(std::vector<std::string> args) const { return Program("korrin", std::move(args)); }

  ProcessResult Korrin(std::vector<std::string> args) const { return Run(Command(std::move(args))); }

  fs::path korrin_;
};

// The program against a database of the test's own, holding the generated
// tables and nothing else until the test adds rows.
class KorrinDb : public KorrinCli {
 protected:
  void SetUp() override {
    KorrinCli::SetUp();
    if (HasFatalFailure()) return;
    if (testsupport::ServerPort().empty()) GTEST_SKIP() << testsupport::kNoServer;
    auto db = testsupport::TestDatabase::Create("kcli");
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    pool_ = &db_->pool();
    admin_ = &db_->admin();
    port_ = testsupport::ServerPort();
    database_ = db_->name();
  }
  void TearDown() override { db_.reset(); }

  std::string Dsn(std::string_view params = "parseTime=true") const { return db_->Dsn(params); }

  // Adds a package with this stored path (ids count up from 1 in the order
  // of the calls) and, optionally, a stored date such as "2024-05-01
  // 10:00:00".
  void AddPackage(const std::string& path, std::optional<std::string> stored_date = std::nullopt) {
    ASSERT_TRUE(db_->AddPackages({{path, std::move(stored_date)}}));
  }

  // What the server counted for `user` so far (every account of that name):
  // connections opened and select statements run.
  struct UserCounts {
    int64_t connections = 0;
    int64_t selects = 0;
  };
  UserCounts CountsOf(const std::string& user) {
    sql::Store store;
    sql::Context ctx(store);
    const values::Value args[] = {user};
    auto rows = admin_->Query(
        ctx, "SELECT TOTAL_CONNECTIONS, SELECT_COMMANDS FROM information_schema.USER_STATISTICS WHERE USER = ?", args);
    EXPECT_TRUE(rows) << rows.error().message();
    UserCounts c;
    if (rows && !rows->rows.empty()) {
      EXPECT_TRUE(values::Scan(rows->rows[0][0], c.connections));
      EXPECT_TRUE(values::Scan(rows->rows[0][1], c.selects));
    }
    return c;
  }
  // The counts once the server has counted `selects` selects: it counts a
  // statement only after it has answered it, so possibly after the program
  // has ended.
  UserCounts CountsAfter(const std::string& user, int64_t selects) {
    UserCounts c;
    EXPECT_TRUE(testsupport::WaitFor([&] {
      c = CountsOf(user);
      return c.selects >= selects;
    })) << "the server counted " << c.selects << " selects";
    return c;
  }
  // Has the server count connections and statements per user.
  void CountPerUser() { ASSERT_TRUE(RunScript(*admin_, "SET GLOBAL userstat = 1")); }
  // A user of this test's database that logs in with `password` only.
  std::string AddUser(const std::string& password) { return db_->AddUser(password); }
  std::string UserDsn(const std::string& user, const std::string& password, std::string_view params = "parseTime=true") const {
    return db_->UserDsn(user, password, params);
  }

  std::unique_ptr<testsupport::TestDatabase> db_;
  mysql::Pool* pool_ = nullptr;   // db_'s, as root
  mysql::Pool* admin_ = nullptr;  // db_'s, without a database
  std::string port_;
  std::string database_;
};

// ---------------------------------------------------------------- options

TEST_F(KorrinCli, HelpAndBadOptionsPrintTheUsageOnly) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {{"-h"}, kUsage, 0},
      {{"--help"}, kUsage, 0},
      {{"-csv", "x.csv", "-help"}, kUsage, 0},
      {{"-nope"}, std::string("flag provided but not defined: -nope\n") + kUsage, 2},
      {{"-csv"}, std::string("flag needs an argument: -csv\n") + kUsage, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProcessResult r = Korrin(c.args);
    EXPECT_EQ(r.exit_status, c.status) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // Nothing was read or written.
  EXPECT_TRUE(fs::is_empty(work_));
}

// ---------------------------------------------------------------- the AIP list

// A list that cannot be read ends the run before the database is contacted
// (the server named here does not exist) and leaves an earlier report as it
// was.
TEST_F(KorrinCli, ABadListStopsTheRunBeforeTheDatabase) {
  struct Case {
    std::string name;
    std::optional<std::string> list;  // none: no list file
    std::string err;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "panic: open aips.csv: no such file or directory"},
      {"fields", "a,b,c\nd,e\n", "panic: record on line 2: wrong number of fields"},
      {"bare quote", "name-1\nab\"c\n", "panic: parse error on line 2, column 3: bare \" in non-quoted-field"},
      {"after closing quote", "\"abc\"x\n",
       "panic: parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
      {"never closed", "one\n\"two\nthree\n",
       "panic: record on line 2; parse error on line 3, column 7: extraneous or missing \" in quoted-field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File("aips.csv"));
    if (c.list) WriteAll(File("aips.csv"), *c.list);
    WriteAll(File(kReport), "earlier,report\n");
    const ProcessResult r = Korrin({"-mysql", UnreachableDsn()});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.FirstErrLine(), c.err);
    EXPECT_EQ(ReadAll(File(kReport)), "earlier,report\n");
  }
}

TEST_F(KorrinCli, TheListPathIsTakenAsGiven) {
  const fs::path elsewhere = File("lists");
  fs::create_directory(elsewhere);
  ProcessResult r = Korrin({"-csv", (elsewhere / "none.csv").string(), "-mysql", UnreachableDsn()});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.FirstErrLine(), "panic: open " + (elsewhere / "none.csv").string() + ": no such file or directory");

  r = Korrin({"-csv=lists", "-mysql", UnreachableDsn()});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.FirstErrLine(), "panic: read lists: is a directory");
}

// ---------------------------------------------------------------- the database

TEST_F(KorrinCli, AnEmptyListStillReachesForTheDatabase) {
  WriteAll(File("aips.csv"), "\n\n");
  WriteAll(File(kReport), "earlier\n");
  const ProcessResult r = Korrin({"-mysql", UnreachableDsn()});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.FirstErrLine(), StartsWith("panic: Error 2002 (HY000): Can't connect to server on '127.0.0.1'"));
  EXPECT_EQ(ReadAll(File(kReport)), "earlier\n");
}

TEST_F(KorrinCli, AMalformedConnectionStringIsRefused) {
  WriteAll(File("aips.csv"), "a\n");
  const ProcessResult r = Korrin({"-mysql", "root@127.0.0.1:3306/KORRIN"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_THAT(r.FirstErrLine(), StartsWith("panic: invalid connection string: "));
  EXPECT_FALSE(fs::exists(File(kReport)));
}

TEST_F(KorrinDb, AnEmptyListMakesAnEmptyReport) {
  for (const char* list : {"", "\n", "\r\n\n"}) {
    SCOPED_TRACE(testing::PrintToString(list));
    WriteAll(File("aips.csv"), list);
    WriteAll(File(kReport), "earlier\n");
    const ProcessResult r = Korrin({"-mysql", Dsn()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadAll(File(kReport)), "");
  }
}

// ---------------------------------------------------------------- lookups and the report

TEST_F(KorrinDb, EveryNameIsLookedUpAsALikePattern) {
  AddPackage("/aips/alpha-0001-5f0c.7z");
  AddPackage("/aips/alpha-0002-91d3.7z");
  AddPackage("/aips/beta_0001-77aa.7z");
  AddPackage("/aips/beta-0001-0e41.7z");
  AddPackage("/aips/odd, \"quoted\"\nname.7z");
  WriteAll(File("aips.csv"),
           "alpha-0001,plain\n"
           "nothing-matches,no match\n"
           "alpha%2,percent\n"
           "beta_0001,underscore\n"
           " alpha-0001,leading space\n"
           "alpha-0001 ,trailing space\n"
           "alpha-0001,again\r\n"
           "\"odd, \"\"quoted\"\"\",quoted name\n"
           ",empty name\n");

  const ProcessResult r = Korrin({"-mysql", Dsn()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "AIP Found: /aips/alpha-0001-5f0c.7z\n"
            "AIP Found: /aips/alpha-0002-91d3.7z\n"
            "AIP Found: /aips/beta_0001-77aa.7z\n"
            "AIP Found: /aips/beta-0001-0e41.7z\n"
            "AIP Found: /aips/alpha-0001-5f0c.7z\n"
            "AIP Found: /aips/odd, \"quoted\"\nname.7z\n"
            "AIP Found: /aips/alpha-0001-5f0c.7z\n"
            "AIP Found: /aips/alpha-0002-91d3.7z\n"
            "AIP Found: /aips/beta_0001-77aa.7z\n"
            "AIP Found: /aips/beta-0001-0e41.7z\n"
            "AIP Found: /aips/odd, \"quoted\"\nname.7z\n");
  EXPECT_EQ(ReadAll(File(kReport)),
            "alpha-0001,/aips/alpha-0001-5f0c.7z\n"
            "nothing-matches\n"
            "alpha%2,/aips/alpha-0002-91d3.7z\n"
            "beta_0001,/aips/beta_0001-77aa.7z,/aips/beta-0001-0e41.7z\n"
            "\" alpha-0001\"\n"
            "alpha-0001 \n"
            "alpha-0001,/aips/alpha-0001-5f0c.7z\n"
            "\"odd, \"\"quoted\"\"\",\"/aips/odd, \"\"quoted\"\"\nname.7z\"\n"
            ",/aips/alpha-0001-5f0c.7z,/aips/alpha-0002-91d3.7z,/aips/beta_0001-77aa.7z,/aips/beta-0001-0e41.7z,"
            "\"/aips/odd, \"\"quoted\"\"\nname.7z\"\n");
}

TEST_F(KorrinDb, AnEmptyNameInAnEmptyTableGivesAnEmptyLine) {
  WriteAll(File("aips.csv"), ",x\nalpha,y\n");
  const ProcessResult r = Korrin({"-mysql", Dsn()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadAll(File(kReport)), "\nalpha\n");
}

// A list and a report of several times the 4,096-byte buffers.
TEST_F(KorrinDb, LargeListsAndReportsAreComplete) {
  std::string list;
  std::string out;
  std::string report;
  for (int i = 1; i <= 150; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "package-%04d", i);
    const std::string path = "/var/aipstore/large/" + std::string(name) + "-0b7e8c4e-9a51-4f7e-b1d2-6c0f3e2a9d4b.7z";
    AddPackage(path);
    list += std::string(name) + ",accession " + std::to_string(i) + " of the harbour survey collection\n";
    out += "AIP Found: " + path + "\n";
    report += std::string(name) + "," + path + "\n";
  }
  ASSERT_GT(list.size(), 2 * 4096u);
  WriteAll(File("aips.csv"), list);

  const ProcessResult r = Korrin({"-mysql", Dsn()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, out);
  ASSERT_GT(report.size(), 2 * 4096u);
  EXPECT_EQ(ReadAll(File(kReport)), report);

  // Writing the report fails at a file-size limit of 4,096 bytes: the run
  // stops, the report holds what reached the file.
  testsupport::Command limited = Command({"-c", "ulimit -f 4; trap '' XFSZ; exec \"$0\" \"$@\"", korrin_.string(),
                                          "-mysql", Dsn()});
  limited.executable = "bash";
  limited.argv0 = "bash";
  auto lr = testsupport::Run(limited);
  ASSERT_TRUE(lr) << lr.error().message();
  EXPECT_EQ(lr->exit_status, 2);
  EXPECT_EQ(lr->out, out);
  EXPECT_EQ(lr->FirstErrLine(), "panic: write aips-report.csv: file too large");
  EXPECT_EQ(ReadAll(File(kReport)), report.substr(0, 4096));
}

TEST_F(KorrinDb, AFailedLookupLeavesAnEmptyReport) {
  // Without parseTime dates arrive as text, which a stored date cannot hold.
  AddPackage("/aips/undated.7z");
  AddPackage("/aips/dated.7z", "2024-05-01 10:00:00");
  WriteAll(File("aips.csv"), "undated\ndated\nundated\n");
  WriteAll(File(kReport), "earlier\n");
  const ProcessResult r = Korrin({"-mysql", Dsn("")});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "AIP Found: /aips/undated.7z\n");
  EXPECT_EQ(r.FirstErrLine(), "panic: sql: scanning column \"stored_date\": cannot store text into point in time");
  EXPECT_EQ(ReadAll(File(kReport)), "");
}

// ---------------------------------------------------------------- lookups in flight

// A list of names over a table of packages, with what one lookup after
// another gives for it. Packages sit in collections of three; of every
// three names one matches nothing, one matches a package or a collection,
// and one repeats the name before it. Paths come back in the order of their
// ids.
struct LongList {
  std::string list;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> paths;  // a name's matches, in id order
};

// Hands `packages` paths to `add`, in id order, and returns a list of
// `names` names over them.
LongList MakeLongList(const std::function<void(const std::string&)>& add, int packages, int names) {
  std::vector<std::string> stored;
  for (int p = 0; p < packages; ++p) {
    char path[160];
    std::snprintf(path, sizeof path, "/var/aipstore/coll-%d/acc-%05d-4f7e-b1d2-6c0f3e2a9d4b.7z", p / 3, p);
    stored.emplace_back(path);
    add(path);
  }
  LongList l;
  for (int n = 0; n < names; ++n) {
    char name[32];
    if (n % 3 == 0) {
      std::snprintf(name, sizeof name, "lost-%d", n);
    } else if (n % 3 == 2) {
      std::snprintf(name, sizeof name, "%s", l.names.back().c_str());
    } else if (n % 2 == 0) {
      std::snprintf(name, sizeof name, "coll-%d/", (n * 37) % packages / 3);
    } else {
      std::snprintf(name, sizeof name, "acc-%05d", (n * 37) % packages);
    }
    l.names.emplace_back(name);
    l.list += l.names.back() + ",row " + std::to_string(n) + "\n";
  }
  for (const std::string& name : l.names) {
    std::vector<std::string> found;
    for (const std::string& path : stored) {
      if (path.find(name) != std::string::npos) found.push_back(path);
    }
    l.paths.push_back(std::move(found));
  }
  return l;
}

// The output and report of one lookup after another, for the first `count`
// names.
std::string LinesOf(const LongList& l, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    for (const std::string& path : l.paths[i]) out += "AIP Found: " + path + "\n";
  }
  return out;
}
std::string ReportOf(const LongList& l) {
  std::string report;
  for (size_t i = 0; i < l.names.size(); ++i) {
    report += l.names[i];
    for (const std::string& path : l.paths[i]) report += "," + path;
    report += "\n";
  }
  return report;
}

// Four lookups at a time over four connections, and still the output,
// report and status of one after another, one select a name.
TEST_F(KorrinDb, LongListsGiveWhatOneLookupAtATimeGives) {
  ASSERT_TRUE(RunScript(*pool_, "START TRANSACTION"));
  const LongList l = MakeLongList([&](const std::string& path) { AddPackage(path); }, 3000, 600);
  ASSERT_TRUE(RunScript(*pool_, "COMMIT"));
  WriteAll(File("aips.csv"), l.list);
  CountPerUser();
  const std::string user = AddUser("in-flight");
  const UserCounts before = CountsOf(user);

  const ProcessResult r = Korrin({"-mysql", UserDsn(user, "in-flight")});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, LinesOf(l, l.names.size()));
  EXPECT_EQ(ReadAll(File(kReport)), ReportOf(l));

  // A login asks nothing of its own: the selects are those of the names.
  const int64_t selects = static_cast<int64_t>(l.names.size());
  const UserCounts after = CountsAfter(user, before.selects + selects);
  EXPECT_EQ(after.selects - before.selects, selects);
  EXPECT_GT(after.connections - before.connections, 1);
  EXPECT_LE(after.connections - before.connections, 4);
}

// Fewer names than lookups in flight open no more connections than names
// need: an empty list connects once (its ping) and runs nothing (the login
// asks nothing of its own), one name runs its select on that same
// connection.
TEST_F(KorrinDb, ShortListsOpenOneConnection) {
  AddPackage("/aips/one.7z");
  CountPerUser();
  const std::string user = AddUser("short");
  struct Case {
    std::string list;
    std::string out;
    int64_t selects;
  };
  const std::vector<Case> cases = {
      {"", "", 0},
      {"one\n", "AIP Found: /aips/one.7z\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    WriteAll(File("aips.csv"), c.list);
    const UserCounts before = CountsOf(user);
    const ProcessResult r = Korrin({"-mysql", UserDsn(user, "short")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    const UserCounts after = CountsAfter(user, before.selects + c.selects);
    EXPECT_EQ(after.connections - before.connections, 1);
    EXPECT_EQ(after.selects - before.selects, c.selects);
  }
}

// The lookup of one name fails in the middle of a long list (its package
// has a stored date, and without parseTime that arrives as text): the run
// fails with that name's error after every earlier name's lines and none of
// a later name's, though later lookups were running or done.
TEST_F(KorrinDb, AFailureMidListLeavesNoLineOfALaterName) {
  ASSERT_TRUE(RunScript(*pool_, "START TRANSACTION"));
  const LongList l = MakeLongList([&](const std::string& path) { AddPackage(path); }, 1500, 400);
  ASSERT_TRUE(RunScript(*pool_, "COMMIT"));
  AddPackage("/aips/dated-package.7z", "2024-05-01 10:00:00");
  for (size_t failing : {0u, 1u, 5u, 250u, 399u}) {
    SCOPED_TRACE(failing);
    std::string list;
    for (size_t i = 0; i < l.names.size(); ++i) list += (i == failing ? "dated-package" : l.names[i]) + "\n";
    WriteAll(File("aips.csv"), list);
    WriteAll(File(kReport), "earlier\n");

    const ProcessResult r = Korrin({"-mysql", Dsn("")});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, LinesOf(l, failing));
    EXPECT_EQ(r.FirstErrLine(), "panic: sql: scanning column \"stored_date\": cannot store text into point in time");
    EXPECT_EQ(ReadAll(File(kReport)), "");
  }
}

// The server ends every session of the run while lookups are in flight, as
// when it is stopped: the run fails with the client's error after the lines
// of whole names in list order (every name before the failed one), and
// leaves an empty report.
TEST_F(KorrinDb, SessionsEndedMidRunLeaveWholeNamesOnly) {
  ASSERT_TRUE(RunScript(*pool_, "START TRANSACTION"));
  const LongList base = MakeLongList([&](const std::string& path) { AddPackage(path); }, 3000, 600);
  ASSERT_TRUE(RunScript(*pool_, "COMMIT"));
  // Ten times over, so that the run lasts long enough to be cut.
  LongList l;
  for (int k = 0; k < 10; ++k) {
    l.list += base.list;
    l.names.insert(l.names.end(), base.names.begin(), base.names.end());
    l.paths.insert(l.paths.end(), base.paths.begin(), base.paths.end());
  }
  WriteAll(File("aips.csv"), l.list);
  const std::string user = AddUser("ended");

  auto run = std::async(std::launch::async, [&] { return Korrin({"-mysql", UserDsn(user, "ended")}); });
  // Ends the user's sessions as soon as the server shows two of them,
  // until the run is over.
  sql::Store store;
  sql::Context ctx(store);
  const values::Value args[] = {user};
  bool cut = false;
  while (run.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    auto ids = admin_->Query(ctx, "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = ?", args);
    ASSERT_TRUE(ids) << ids.error().message();
    if (!cut && ids->rows.size() < 2) continue;
    cut = true;
    for (const auto& row : ids->rows) {
      int64_t id = 0;
      ASSERT_TRUE(values::Scan(row[0], id));
      (void)admin_->Exec(ctx, "KILL CONNECTION " + std::to_string(id), {});
    }
  }
  const ProcessResult r = run.get();
  ASSERT_TRUE(cut) << "the run ended before two sessions were seen";
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_THAT(r.FirstErrLine(), StartsWith("panic: Error "));
  // The longest run of whole names, in list order, that the output begins
  // with; the output must be exactly that.
  std::string whole;
  size_t names = 0;
  for (; names < l.names.size(); ++names) {
    std::string lines;
    for (const std::string& path : l.paths[names]) lines += "AIP Found: " + path + "\n";
    if (r.out.compare(whole.size(), lines.size(), lines) != 0) break;
    whole += lines;
  }
  EXPECT_EQ(r.out, whole);
  EXPECT_LT(names, l.names.size());
  EXPECT_EQ(ReadAll(File(kReport)), "");
}

// ---------------------------------------------------------------- an earlier report

TEST_F(KorrinDb, AnEarlierReportIsRemovedAndMadeAnew) {
  AddPackage("/aips/one.7z");
  WriteAll(File("aips.csv"), "one\n");
  WriteAll(File(kReport), "a much longer earlier report,with,fields\n");
  fs::create_hard_link(File(kReport), File("kept"));
  ::chmod(File(kReport).c_str(), 0600);

  const ProcessResult r = Korrin({"-mysql", Dsn()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(ReadAll(File(kReport)), "one,/aips/one.7z\n");
  // Removed, not rewritten in place: the other name of the old file still
  // holds it, and the new file has the creation mode under the mask.
  EXPECT_EQ(ReadAll(File("kept")), "a much longer earlier report,with,fields\n");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(File(kReport).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(KorrinDb, ASymlinkNamedLikeTheReportIsRemovedNotItsTarget) {
  AddPackage("/aips/one.7z");
  WriteAll(File("aips.csv"), "one\n");
  WriteAll(File("target.csv"), "target\n");
  fs::create_symlink("target.csv", File(kReport));

  const ProcessResult r = Korrin({"-mysql", Dsn()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(File(kReport)));
  EXPECT_EQ(ReadAll(File(kReport)), "one,/aips/one.7z\n");
  EXPECT_EQ(ReadAll(File("target.csv")), "target\n");
}

TEST_F(KorrinDb, ADirectoryNamedLikeTheReportStaysAndFailsTheRun) {
  AddPackage("/aips/one.7z");
  WriteAll(File("aips.csv"), "one\n");
  fs::create_directory(File(kReport));
  WriteAll(File(kReport) / "inside", "kept\n");

  const ProcessResult r = Korrin({"-mysql", Dsn()});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.FirstErrLine(), "panic: open aips-report.csv: is a directory");
  EXPECT_EQ(ReadAll(File(kReport) / "inside"), "kept\n");
}

// ---------------------------------------------------------------- the password

TEST_F(KorrinDb, APasswordLogsInAndNeverReachesTheOutput) {
  AddPackage("/aips/one.7z");
  WriteAll(File("aips.csv"), "one\n");
  const std::string password = "Tr0ub4dor-3xq";
  const std::string user = AddUser(password);
  const std::string address = "@tcp(127.0.0.1:" + port_ + ")/" + database_;

  ProcessResult r = Korrin({"-mysql", user + ":" + password + address + "?parseTime=true"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "AIP Found: /aips/one.7z\n");

  struct Case {
    std::string dsn;
    std::string err_start;
  };
  const std::vector<Case> refused = {
      {user + ":" + password + "x" + address + "?parseTime=true",
       "panic: Error 1045 (28000): Access denied for user '" + user + "'@"},
      {user + ":" + password + address + "?parseTime=maybe", "panic: invalid connection string: "},
      // A database name the server cuts short as it quotes it back.
      {user + ":" + password + "@tcp(127.0.0.1:" + port_ + ")/" + password + std::string(100, 'd'),
       "panic: Error 1102 (42000): Incorrect database name '***...'"},
      {user + ":" + password + "@tcp(127.0.0.1:" + port_ + "/" + database_, "panic: invalid connection string: "},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.dsn);
    r = Korrin({"-mysql", c.dsn});
    EXPECT_EQ(r.exit_status, 2) << c.err_start;
    EXPECT_THAT(r.FirstErrLine(), StartsWith(c.err_start));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(password)));
  }
}

// A database name the server quotes back cut short (one of over 100 bytes
// at 97, then "...") anywhere inside the password: the name goes whole, and no letter
// of the password is left. A name cut before the password stays as the
// server wrote it.
TEST_F(KorrinDb, ADatabaseNameCutInsideThePasswordShowsNoneOfIt) {
  WriteAll(File("aips.csv"), "one\n");
  const std::string password = "hunter2";
  const std::string user = AddUser(password);
  const std::string e_acute = "\xC3\xA9";
  std::string twenty_e_acute;
  for (int i = 0; i < 20; ++i) twenty_e_acute += e_acute;
  const std::string refused = "panic: Error 1102 (42000): Incorrect database name '";
  const struct {
    std::string database;
    std::string shown;  // what the message shows of it
  } cases[] = {
      {std::string(94, 'd') + password, "***..."},
      {std::string(96, 'd') + password, "***..."},
      {std::string(92, 'd') + password + "dd", "***..."},
      {twenty_e_acute + std::string(56, 'd') + password, "***..."},
      {std::string(97, 'd') + password, std::string(97, 'd') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    const ProcessResult r = Korrin({"-mysql", user + ":" + password + "@tcp(127.0.0.1:" + port_ + ")/" + c.database});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refused + c.shown + "'\n");
  }
}

// A short password that words of the server's message spell: the server
// never repeats the password, so its message stands as it wrote it, the
// same as for a password that spells nothing of it.
TEST_F(KorrinDb, AShortPasswordLeavesTheServersMessageAsWritten) {
  WriteAll(File("aips.csv"), "one\n");
  const std::string user = AddUser("Tr0ub4dor-3xq");
  const auto refused = [&](const std::string& password) {
    return Korrin({"-mysql", UserDsn(user, password)});
  };
  const ProcessResult plain = refused("Zq9-Zq9");
  ASSERT_EQ(plain.exit_status, 2);
  ASSERT_THAT(plain.err, StartsWith("panic: Error 1045 (28000): Access denied for user '" + user + "'@"));
  ASSERT_THAT(plain.err, HasSubstr("(using password: YES)"));
  for (const std::string password : {"e", "password", "denied", "Access", "YES"}) {
    SCOPED_TRACE(password);
    const ProcessResult r = refused(password);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, plain.err);
  }
  // The user's name, which the message quotes back, holding the password:
  // that name goes, whole.
  std::string hidden = plain.err;
  hidden.replace(hidden.find("'" + user + "'"), user.size() + 2, "'***'");
  EXPECT_EQ(refused("cli").err, hidden);
}

// The list's path given as the password, or holding it: the path is shown
// as "***", whole, and the reason keeps its words.
TEST_F(KorrinCli, AListPathThatHoldsThePasswordIsHiddenWhole) {
  fs::create_directory(File("directory"));
  const std::string address = "@tcp(127.0.0.1:" + std::to_string(testsupport::ClosedPort()) + ")/KORRIN";
  const struct {
    std::string csv;
    std::string password;
    std::string err;
  } cases[] = {
      {"directory", "directory", "panic: read ***: is a directory\n"},
      {"lists/e.csv", "e", "panic: open ***: no such file or directory\n"},
      {"lists/a.csv", "e", "panic: open lists/a.csv: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    const ProcessResult r = Korrin({"-csv", c.csv, "-mysql", "op:" + c.password + address});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// While the program waits for a server that never answers, the process list
// shows the connection string with its password overwritten.
TEST_F(KorrinCli, ThePasswordIsHiddenFromTheProcessList) {
  WriteAll(File("aips.csv"), "");
  struct Case {
    std::vector<std::string> args;  // {} stands for the connection string
    std::string shown;
  };
  // Takes the program's connection and never answers it.
  testsupport::LoopbackListener server;
  ASSERT_NE(server.port(), 0);
  const std::string address = "@tcp(127.0.0.1:" + std::to_string(server.port()) + ")/KORRIN?parseTime=true";
  const std::vector<Case> cases = {
      {{"-mysql", "op:s3cr:et@pw" + address}, "-mysql|op:xxxxxxxxxx" + address},
      {{"--mysql=op:hunter2" + address, "-csv", "aips.csv"}, "--mysql=op:xxxxxxx" + address + "|-csv|aips.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    auto child = testsupport::Background::Start(Command(c.args));
    ASSERT_TRUE(child) << child.error().message();
    // Connecting comes after the arguments are parsed and overwritten.
    const testsupport::Fd client = server.Accept(testsupport::kPatience);
    ASSERT_GE(client.get(), 0);
    std::string cmdline = ReadAll("/proc/" + std::to_string(child->pid()) + "/cmdline");
    for (char& ch : cmdline) {
      if (ch == '\0') ch = '|';
    }
    EXPECT_EQ(cmdline, "korrin|" + c.shown + "|");
    child->Stop();
  }
}

// ---------------------------------------------------------------- the demo's data

TEST_F(KorrinDb, TheDemoSeedLoadsWithKeysCheckedAndFindsReplicas) {
  ASSERT_TRUE(RunScript(*pool_, "SET FOREIGN_KEY_CHECKS = 1"));
  ASSERT_TRUE(RunScript(*pool_, ReadAll(fs::path(KORRIN_SOURCE_DIR) / "scripts" / "demo" / "seed.sql")));
  WriteAll(File("aips.csv"), "oral-history-0042\n");
  const ProcessResult r = Korrin({"-mysql", Dsn()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "AIP Found: /srv/tessel/aipstore/d61c/9e2c/46d3/4f8d/9ddf/0785/a961/e420/"
            "oral-history-0042-d61c9e2c-46d3-4f8d-9ddf-0785a961e420.7z\n"
            "AIP Found: /srv/tessel/replicas/c85e/d0f7/e23c/4d69/b97d/f921/fed1/2caa/"
            "oral-history-0042-c85ed0f7-e23c-4d69-b97d-f921fed12caa.7z\n");
}

}  // namespace
