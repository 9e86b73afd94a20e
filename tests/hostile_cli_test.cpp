// Runs the real `korrin` and `elastic` under starts that go wrong: with
// standard streams closed, under a file-size limit, short of memory, with
// passwords that error texts would escape, and while the process list is
// read. Each test checks exact output, files and exit status. The korrin
// tests that need a server get a database of their own from
// KORRIN_TEST_MYSQL_PORT (see scripts/with-mariadb); elastic runs against
// the search stand-in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/elastic_test.h"
#include "tests/support/files.h"
#include "tests/support/mysql_server.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::ProcessResult;
using testsupport::ReadAll;
using testsupport::WriteAll;

// The sanitizer the programs are built with, if any (GCC says so by a
// macro, clang by __has_feature).
#if defined(__has_feature)
#define KORRIN_HAS_FEATURE(x) __has_feature(x)
#else
#define KORRIN_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || KORRIN_HAS_FEATURE(address_sanitizer)
constexpr const char* kSanitizer = "AddressSanitizer";
#elif defined(__SANITIZE_THREAD__) || KORRIN_HAS_FEATURE(thread_sanitizer)
constexpr const char* kSanitizer = "ThreadSanitizer";
#else
constexpr const char* kSanitizer = nullptr;
#endif

// Enough for either program to start and run, too little for an endless
// list or answer.
constexpr unsigned long kMemoryLimit = 256ul << 20;

// What the search stand-in holds for these tests: "abc" and "def" have one
// match, "silent" is never answered, "endless" gets a body that never ends,
// "bad" a 404, anything else no match.
const nlohmann::json kSearch = {
    {"documents", {{{"name", "abc"}}, {{"name", "def"}}}},
    {"answers",
     {{"silent", {{"silent", true}}},
      {"endless", {{"endless", true}}},
      {"bad", {{"status", 404}, {"body", "no such index"}}}}},
};

// Both programs in a directory of their own; korrin against a database of
// the test's own, elastic against the search stand-in.
class HostileCli : public testsupport::ElasticTest {
 protected:
  void TearDown() override {
    db_.reset();
    ElasticTest::TearDown();
  }

  // The stand-in, serving kSearch.
  void StartSearch() { StartService(kSearch); }
  // How many searches have arrived so far.
  int Searches() const { return static_cast<int>(Requests().size()); }

  // A database of this test's own with the storage tables and one package,
  // "/aips/one.7z"; skips the test without a server.
  void UseDatabase() {
    if (testsupport::ServerPort().empty()) GTEST_SKIP() << testsupport::kNoServer;
    auto db = testsupport::TestDatabase::Create("hcli");
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->AddPackages({{"/aips/one.7z"}}));
    port_ = testsupport::ServerPort();
  }

  std::string Dsn() const { return db_->Dsn(); }

  // A user that logs in with `password` (any bytes) and may read this
  // test's database.
  std::string AddUser(const std::string& password) { return db_->AddUser(password); }

  std::string port_;
  std::unique_ptr<testsupport::TestDatabase> db_;
};

// ---------------------------------------------------------------- closed standard streams

// Started with standard streams closed, neither program lets a file or a
// connection take their numbers: nothing meant for standard output or
// standard error lands in the database connection or the result files.
TEST_F(HostileCli, KorrinWithClosedStandardStreamsStillMakesItsReport) {
  UseDatabase();
  if (IsSkipped() || HasFatalFailure()) return;
  WriteAll(File("aips.csv"), "one\nnone\n");
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{1}, {0, 1}, {0, 1, 2}}) {
    SCOPED_TRACE(testing::PrintToString(closed));
    auto command = Program("korrin", {"-mysql", Dsn()});
    command.closed = closed;
    const ProcessResult r = Run(command);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadAll(File("aips-report.csv")), "one,/aips/one.7z\nnone\n");
  }
}

TEST_F(HostileCli, ElasticWithClosedStandardStreamsKeepsItsResultFileClean) {
  ASSERT_NO_FATAL_FAILURE(StartSearch());
  struct Case {
    std::vector<int> closed;
    std::string list;
    int status;
    std::string out;
    std::string err;
    std::string results;
  };
  const std::vector<Case> cases = {
      {{1}, "abc\nnone\ndef\n", 0, "", "", "abc\ndef\n"},
      {{0, 1, 2}, "abc\nnone\ndef\n", 0, "", "", "abc\ndef\n"},
      {{1}, "abc\nbad\ndef\n", 2, "", "panic: request failed: Not Found\n", "abc\n"},
      // The failure's text goes nowhere rather than into the file.
      {{2}, "abc\nbad\ndef\n", 2, "AIP Found: abc\nno such index\n", "", "abc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.closed) + " " + c.list);
    WriteAll(File("aips.csv"), c.list);
    auto command = Program("elastic", {"-elastic", url_});
    command.closed = c.closed;
    const ProcessResult r = Run(command);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ReadAll(File("aip_names.txt")), c.results);
  }
}

// ---------------------------------------------------------------- a file-size limit

// The limit cuts the second line; the file keeps the first one whole and the
// failure is reported as any failed write.
TEST_F(HostileCli, ElasticReachingTheFileSizeLimitKeepsWholeLines) {
  ASSERT_NO_FATAL_FAILURE(StartSearch());
  WriteAll(File("aips.csv"), "abc\ndef\nnone\n");
  auto command = Program("elastic", {"-elastic", url_});
  command.limits = {{RLIMIT_FSIZE, 6}};
  const ProcessResult r = Run(command);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "AIP Found: abc\nAIP Found: def\n");
  EXPECT_EQ(r.err, "panic: write aip_names.txt: file too large\n");
  EXPECT_EQ(ReadAll(File("aip_names.txt")), "abc\n");
  EXPECT_EQ(Searches(), 2);
}

TEST_F(HostileCli, KorrinReachingTheFileSizeLimitReportsTheFailedWrite) {
  UseDatabase();
  if (IsSkipped() || HasFatalFailure()) return;
  WriteAll(File("aips.csv"), "one\n");
  auto command = Program("korrin", {"-mysql", Dsn()});
  command.limits = {{RLIMIT_FSIZE, 6}};
  const ProcessResult r = Run(command);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "AIP Found: /aips/one.7z\n");
  EXPECT_EQ(r.err, "panic: write aips-report.csv: file too large\n");
  EXPECT_EQ(ReadAll(File("aips-report.csv")), "one,/a");
}

// ---------------------------------------------------------------- out of memory

// An endless list and an endless answer end the run as every failure does,
// and leave the files as the failure found them.
TEST_F(HostileCli, RunningOutOfMemoryIsAFailureLikeAnyOther) {
  if (kSanitizer != nullptr) {
    GTEST_SKIP() << kSanitizer << " reserves far more address space than the limit this test sets";
  }
  for (const char* program : {"korrin", "elastic"}) {
    SCOPED_TRACE(program);
    WriteAll(File("aips-report.csv"), "earlier report\n");
    WriteAll(File("aip_names.txt"), "earlier names\n");
    auto command = Program(program, {"-csv", "/dev/zero"});
    command.limits = {{RLIMIT_AS, kMemoryLimit}};
    const ProcessResult r = Run(command);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "panic: out of memory\n");
    EXPECT_EQ(ReadAll(File("aips-report.csv")), "earlier report\n");
    EXPECT_EQ(ReadAll(File("aip_names.txt")), "earlier names\n");
  }

  ASSERT_NO_FATAL_FAILURE(StartSearch());
  WriteAll(File("aips.csv"), "abc\nendless\ndef\n");
  auto command = Program("elastic", {"-elastic", url_});
  command.limits = {{RLIMIT_AS, kMemoryLimit}};
  const ProcessResult r = Run(command);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "AIP Found: abc\n");
  EXPECT_EQ(r.err, "panic: Get \"" + url_ + "/aips/_search\": out of memory reading the answer\n");
  EXPECT_EQ(ReadAll(File("aip_names.txt")), "abc\n");
  EXPECT_EQ(Searches(), 2);
}

// ---------------------------------------------------------------- passwords in error texts

// Passwords that error texts escape, given again where the connection
// string parser quotes them back, or named by the server as the database:
// neither our quoting nor the server's escaping shows them.
TEST_F(HostileCli, KorrinShowsNoFormOfAnAwkwardPassword) {
  WriteAll(File("aips.csv"), "one\n");
  for (const std::string password : {"S3cr\"\\q", "a\x01" "b", "x\xC3y", "tab\there", "u\xE2\x80\xA8"}) {
    SCOPED_TRACE(testing::PrintToString(password));
    const ProcessResult r = Run(Program("korrin", {"-mysql", "op:" + password + "@tcp(127.0.0.1:" + password + ")/KORRIN"}));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "panic: invalid connection string: invalid port \"***\"\n");
  }

  UseDatabase();
  if (IsSkipped() || HasFatalFailure()) return;
  for (const std::string password : {"S3cr\"\\q", "a\x01" "b", "x\xC3y"}) {
    SCOPED_TRACE(testing::PrintToString(password));
    const std::string user = AddUser(password);
    const ProcessResult r =
        Run(Program("korrin", {"-mysql", user + ":" + password + "@tcp(127.0.0.1:" + port_ + ")/" + password}));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("panic: Error "));
    EXPECT_THAT(r.err, HasSubstr("'***'"));
    for (const std::string& shown : {password, std::string("S3cr\\\"\\\\q"), std::string("a\\0001b"),
                                    std::string("x\\xC3y"), std::string("x?y")}) {
      EXPECT_THAT(r.err, Not(HasSubstr(shown)));
    }
  }
}

// ---------------------------------------------------------------- the process list

// While elastic waits for an answer, the process list shows its addresses
// and connection strings with every password overwritten.
TEST_F(HostileCli, ElasticHidesPasswordsFromTheProcessList) {
  ASSERT_NO_FATAL_FAILURE(StartSearch());
  WriteAll(File("aips.csv"), "silent\n");
  const std::string authority = url_.substr(7);
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"-elastic", "http://op:s3cr:et@" + authority, "-mysql", "root:hunter2@tcp(db:3306)/TESSEL"},
       "-elastic|http://op:xxxxxxx@" + authority + "|-mysql|root:xxxxxxx@tcp(db:3306)/TESSEL"},
      {{"--mysql=u:p@ss@tcp(h:1)/x", "--elastic=http://u:pw@" + authority, "-csv", "aips.csv"},
       "--mysql=u:xxxx@tcp(h:1)/x|--elastic=http://u:xx@" + authority + "|-csv|aips.csv"},
      {{"-elastic", "http://u:first@" + authority, "-elastic", "http://u:second@" + authority},
       "-elastic|http://u:xxxxx@" + authority + "|-elastic|http://u:xxxxxx@" + authority},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const int before = Searches();
    auto child = testsupport::Background::Start(Program("elastic", c.args));
    ASSERT_TRUE(child) << child.error().message();
    // The request goes out after the arguments are parsed and overwritten.
    ASSERT_TRUE(testsupport::WaitFor([&] { return Searches() > before; })) << "elastic sent no search";
    std::string cmdline = ReadAll("/proc/" + std::to_string(child->pid()) + "/cmdline");
    for (char& ch : cmdline) {
      if (ch == '\0') ch = '|';
    }
    EXPECT_EQ(cmdline, "elastic|" + c.shown + "|");
    child->Stop();
  }
}

}  // namespace
