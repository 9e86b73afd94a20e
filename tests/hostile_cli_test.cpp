// Runs the real `korrin` and `elastic` under starts that go wrong: with
// standard streams closed, under a file-size limit, short of memory, with
// passwords that error texts would escape, and while the process list is
// read. Each test checks exact output, files and exit status. The korrin
// tests that need a server get a database of their own from
// KORRIN_TEST_MYSQL_PORT (see scripts/with-mariadb).

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/mysql/pool.h"
#include "lib/sql/store.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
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

// A search service on 127.0.0.1 that answers each search by the name asked
// for: "abc" and "def" have one match, "silent" is never answered, "endless"
// gets a body that never ends, "bad" a 404, anything else no match. It serves one
// connection at a time, kept alive, and stops by itself when the test ends.
class SearchService {
 public:
  SearchService() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(listener_, 4) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  SearchService(const SearchService&) = delete;
  SearchService& operator=(const SearchService&) = delete;
  ~SearchService() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // How many searches have arrived so far.
  int searches() const { return searches_; }

 private:
  // Waits up to 100 ms for `fd` to become ready; false once the test ends.
  bool Ready(int fd, short events) const {
    while (!stop_) {
      pollfd p{fd, events, 0};
      if (::poll(&p, 1, 100) == 1) return true;
    }
    return false;
  }

  void Serve() {
    while (Ready(listener_, POLLIN)) {
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string pending;
      while (true) {
        const std::string name = ReadSearch(conn, pending);
        if (name.empty()) break;
        ++searches_;
        if (name == "silent") {
          while (Ready(conn, POLLIN)) {
            char c;
            if (::recv(conn, &c, 1, 0) <= 0) break;
          }
          break;
        }
        if (name == "endless") {
          SendEndless(conn);
          break;
        }
        if (name == "bad") {
          if (!Send(conn, "HTTP/1.1 404 Not Found\r\nContent-Length: 13\r\n\r\nno such index")) break;
          continue;
        }
        const bool found = name == "abc" || name == "def";
        const std::string body = found ? R"({"hits":{"total":1,"hits":[{"_source":{"name":")" + name + "\"}}]}}"
                                       : R"({"hits":{"total":0,"hits":[]}})";
        if (!Send(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body)) {
          break;
        }
      }
      ::close(conn);
    }
  }

  // The name of the next search on `conn`, or "" when the client has gone.
  std::string ReadSearch(int conn, std::string& pending) {
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!Receive(conn, pending)) return "";
    }
    std::size_t length = 0;
    const auto at = pending.find("Content-Length: ");
    if (at != std::string::npos && at < head_end) length = std::stoul(pending.substr(at + 16));
    while (pending.size() < head_end + 4 + length) {
      if (!Receive(conn, pending)) return "";
    }
    const std::string body = pending.substr(head_end + 4, length);
    pending.erase(0, head_end + 4 + length);
    const std::string key = "\"name.raw\":\"";
    const auto start = body.find(key);
    if (start == std::string::npos) return "?";
    return body.substr(start + key.size(), body.find('"', start + key.size()) - start - key.size());
  }

  bool Receive(int conn, std::string& into) {
    if (!Ready(conn, POLLIN)) return false;
    char buffer[4096];
    const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  bool Send(int conn, std::string_view bytes) {
    while (!bytes.empty()) {
      if (!Ready(conn, POLLOUT)) return false;
      const ssize_t n = ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // A body without a length, so it lasts until the connection closes: until
  // the client gives up, at most 16 GiB.
  void SendEndless(int conn) {
    if (!Send(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n")) return;
    const std::string block(1 << 16, ' ');
    for (int i = 0; i < (1 << 18) && Send(conn, block); ++i) {
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> searches_{0};
  std::thread thread_;
};

// Runs every ";"-ended statement of a script on `pool`.
testing::AssertionResult RunScript(mysql::Pool& pool, const std::string& script) {
  sql::Store store;
  sql::Context ctx(store);
  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find(";\n", start);
    if (end == std::string::npos) end = script.size();
    const std::string stmt = script.substr(start, end - start);
    start = end + 2;
    if (stmt.find_first_not_of(" \n") == std::string::npos) continue;
    if (auto r = pool.Exec(ctx, stmt, {}); !r) return testing::AssertionFailure() << r.error().message() << "\n" << stmt;
  }
  return testing::AssertionSuccess();
}

// `bytes` as an SQL string literal, every byte as it is but for the
// backslash and the quote.
std::string StringLiteral(std::string_view bytes) {
  std::string out = "'";
  for (const char c : bytes) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

class HostileCli : public testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("KORRIN_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "KORRIN_BUILD_DIR is not set (run the tests through CTest)";
    build_ = build;
    std::string pattern = (fs::temp_directory_path() / "hostile-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work_ = pattern;
  }
  void TearDown() override {
    if (admin_ != nullptr) {
      std::string drop = "DROP DATABASE IF EXISTS `" + database_ + "`";
      for (const std::string& user : users_) drop += ";\nDROP USER IF EXISTS " + user;
      EXPECT_TRUE(RunScript(*admin_, drop));
    }
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  testsupport::Command Program(const std::string& name, std::vector<std::string> args) const {
    return {.executable = (build_ / "cmd" / name / name).string(), .args = std::move(args), .argv0 = name,
            .cwd = work_.string()};
  }

  ProcessResult Run(testsupport::Command command) const {
    auto r = testsupport::Run(command);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : ProcessResult{};
  }

  // A database of this test's own with the storage tables and one package,
  // "/aips/one.7z"; skips the test without a server.
  void UseDatabase() {
    const char* port = std::getenv("KORRIN_TEST_MYSQL_PORT");
    if (port == nullptr) GTEST_SKIP() << "KORRIN_TEST_MYSQL_PORT is not set; run the tests under scripts/with-mariadb";
    port_ = port;
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    database_ = ("hcli_" + std::to_string(::getpid()) + "_" + name).substr(0, 64);
    auto admin = mysql::Pool::Open("root@tcp(127.0.0.1:" + port_ + ")/");
    ASSERT_TRUE(admin) << admin.error().message();
    admin_ = std::move(*admin);
    ASSERT_TRUE(RunScript(*admin_, "DROP DATABASE IF EXISTS `" + database_ + "`;\nCREATE DATABASE `" + database_ + "`"));
    auto pool = mysql::Pool::Open(Dsn());
    ASSERT_TRUE(pool) << pool.error().message();
    ASSERT_TRUE(RunScript(**pool, ReadAll(build_ / "generated" / "schema.sql")));
    ASSERT_TRUE(RunScript(**pool,
                          "SET FOREIGN_KEY_CHECKS = 0;\n"
                          "INSERT INTO locations_package (uuid, current_path, size, package_type, status, "
                          "current_location_id) VALUES ('pkg-1', '/aips/one.7z', 0, 'AIP', 'UPLOADED', 'nowhere')"));
  }

  std::string Dsn() const { return "root@tcp(127.0.0.1:" + port_ + ")/" + database_ + "?parseTime=true"; }

  // A user that logs in with `password` (any bytes) and may read this
  // test's database.
  std::string AddUser(const std::string& password) {
    const std::string user = "hcli_" + std::to_string(::getpid()) + "_" + std::to_string(users_.size() / 2);
    std::string script;
    for (const char* host : {"localhost", "127.0.0.1"}) {
      const std::string account = "'" + user + "'@'" + host + "'";
      users_.push_back(account);
      script += "DROP USER IF EXISTS " + account + ";\nCREATE USER " + account +
                " IDENTIFIED BY " + StringLiteral(password) + ";\nGRANT SELECT ON `" +
                database_ + "`.* TO " + account + ";\n";
    }
    EXPECT_TRUE(RunScript(*admin_, script));
    return user;
  }

  fs::path File(const std::string& name) const { return work_ / name; }

  fs::path build_;
  fs::path work_;
  std::string port_;
  std::string database_;
  std::unique_ptr<mysql::Pool> admin_;
  std::vector<std::string> users_;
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
  SearchService service;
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
    auto command = Program("elastic", {"-elastic", service.url()});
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
  SearchService service;
  WriteAll(File("aips.csv"), "abc\ndef\nnone\n");
  auto command = Program("elastic", {"-elastic", service.url()});
  command.limits = {{RLIMIT_FSIZE, 6}};
  const ProcessResult r = Run(command);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "AIP Found: abc\nAIP Found: def\n");
  EXPECT_EQ(r.err, "panic: write aip_names.txt: file too large\n");
  EXPECT_EQ(ReadAll(File("aip_names.txt")), "abc\n");
  EXPECT_EQ(service.searches(), 2);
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

  SearchService service;
  WriteAll(File("aips.csv"), "abc\nendless\ndef\n");
  auto command = Program("elastic", {"-elastic", service.url()});
  command.limits = {{RLIMIT_AS, kMemoryLimit}};
  const ProcessResult r = Run(command);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "AIP Found: abc\n");
  EXPECT_EQ(r.err, "panic: Get \"" + service.url() + "/aips/_search\": out of memory reading the answer\n");
  EXPECT_EQ(ReadAll(File("aip_names.txt")), "abc\n");
  EXPECT_EQ(service.searches(), 2);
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
  SearchService service;
  WriteAll(File("aips.csv"), "silent\n");
  const std::string authority = service.url().substr(7);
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
    const int before = service.searches();
    auto child = testsupport::Background::Start(Program("elastic", c.args));
    ASSERT_TRUE(child) << child.error().message();
    // The request goes out after the arguments are parsed and overwritten.
    for (int i = 0; i < 2000 && service.searches() == before; ++i) ::usleep(10000);
    ASSERT_GT(service.searches(), before);
    std::string cmdline = ReadAll("/proc/" + std::to_string(child->pid()) + "/cmdline");
    for (char& ch : cmdline) {
      if (ch == '\0') ch = '|';
    }
    EXPECT_EQ(cmdline, "elastic|" + c.shown + "|");
    child->Stop();
  }
}

}  // namespace
