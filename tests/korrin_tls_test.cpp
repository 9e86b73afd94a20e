// Encrypted sessions ("tls" in the connection string) against a MariaDB of
// this suite's own that takes nothing else: scripts/services/mariadb
// --tls starts it with a certificate for 127.0.0.1 signed by a CA made for
// the purpose (trusted by nobody unless SSL_CERT_FILE names it) and with
// require_secure_transport on. The shared plain server of the other suites
// (KORRIN_TEST_MYSQL_PORT, see scripts/with-mariadb) serves the runs the
// encrypted ones are compared with.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

constexpr char kDatabase[] = "korrin_tls";
constexpr char kReport[] = "aips-report.csv";

std::string MariadbScript() { return std::string(KORRIN_SOURCE_DIR) + "/scripts/services/mariadb"; }

// A port nothing listens on right now (the server may still lose it to
// another process before it binds; the start is then tried again).
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// Runs every ";"-ended statement of `script` on `pool`.
testing::AssertionResult Load(mysql::Pool& pool, const std::string& script) {
  sql::Store store;
  sql::Context ctx(store);
  for (size_t start = 0; start < script.size();) {
    size_t end = std::min(script.find(";\n", start), script.size());
    const std::string stmt = script.substr(start, end - start);
    start = end + 2;
    if (stmt.find_first_not_of(" \n") == std::string::npos) continue;
    if (auto r = pool.Exec(ctx, stmt, {}); !r) {
      return testing::AssertionFailure() << r.error().message() << "\n" << stmt;
    }
  }
  return testing::AssertionSuccess();
}

// The generated tables and the same packages on both servers; the names
// match one package, several, or none, and the list is long enough for
// several lookups in flight.
std::string Seed() {
  std::string script = testsupport::ReadAll(fs::path(std::getenv("KORRIN_BUILD_DIR")) / "generated" / "schema.sql");
  script += ";\nSET FOREIGN_KEY_CHECKS = 0;\n";
  for (int p = 0; p < 120; ++p) {
    char row[200];
    std::snprintf(row, sizeof row,
                  "INSERT INTO locations_package (uuid, current_path, size, package_type, status, current_location_id) "
                  "VALUES ('pkg-%d', '/aips/coll-%d/acc-%04d.7z', 0, 'AIP', 'UPLOADED', 'nowhere');\n",
                  p, p / 4, p);
    script += row;
  }
  return script;
}

std::string List() {
  std::string list;
  for (int n = 0; n < 60; ++n) {
    list += n % 3 == 0 ? "acc-" + std::to_string(1000 + n * 7 % 120).substr(1)
            : n % 3 == 1 ? "coll-" + std::to_string(n % 30) + "/"
                         : "lost-" + std::to_string(n);
    list += ",row " + std::to_string(n) + "\n";
  }
  return list;
}

class KorrinTls : public ::testing::Test {
 protected:
  // Starts the encrypted server and loads it, once for the suite.
  static void SetUpTestSuite() {
    const char* plain = std::getenv("KORRIN_TEST_MYSQL_PORT");
    if (plain == nullptr) return;
    plain_port_ = plain;
    std::string templ = (fs::temp_directory_path() / "korrin-tls.XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      start_error_ = "cannot make a temporary directory";
      return;
    }
    dir_ = templ;
    // A busy port makes the server exit at once; another one is tried.
    for (int attempt = 0; attempt < 3 && tls_port_.empty(); ++attempt) {
      const std::string port = std::to_string(FreePort());
      auto r = testsupport::Run({.executable = MariadbScript(), .args = {"start", dir_ + "/server", port, "--tls"}});
      if (r && r->exit_status == 0) {
        tls_port_ = port;
      } else {
        start_error_ = r ? r->err : r.error().message();
      }
    }
    if (tls_port_.empty()) return;
    // The server takes only encrypted sessions, so loading it needs one.
    auto pool = mysql::Pool::Open("root@tcp(127.0.0.1:" + tls_port_ + ")/?tls=skip-verify");
    if (!pool) {
      start_error_ = pool.error().message();
      return;
    }
    auto loaded = Load(**pool, std::string("CREATE DATABASE ") + kDatabase + ";\nUSE " + kDatabase + ";\n" + Seed());
    if (!loaded) start_error_ = loaded.message();
  }
  static void TearDownTestSuite() {
    if (dir_.empty()) return;
    testsupport::Run({.executable = MariadbScript(), .args = {"stop", dir_ + "/server"}});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void SetUp() override {
    if (plain_port_.empty()) {
      GTEST_SKIP() << "KORRIN_TEST_MYSQL_PORT is not set; run the tests under scripts/with-mariadb";
    }
    ASSERT_TRUE(start_error_.empty()) << "the encrypted server did not start:\n" << start_error_;
    std::string templ = (fs::temp_directory_path() / "korrin-tls-run.XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    work_ = templ;
  }
  void TearDown() override {
    if (!plain_database_.empty()) {
      auto admin = mysql::Pool::Open(PlainDsn("", ""));
      if (admin) {
        EXPECT_TRUE(Load(**admin, "DROP DATABASE IF EXISTS `" + plain_database_ + "`"));
      }
    }
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  // The encrypted server's database, over `host`, with these parameters.
  static std::string TlsDsn(std::string_view params, std::string_view user = "root",
                            std::string_view host = "127.0.0.1") {
    return std::string(user) + "@tcp(" + std::string(host) + ":" + tls_port_ + ")/" + kDatabase + "?parseTime=true" +
           (params.empty() ? "" : "&") + std::string(params);
  }
  std::string PlainDsn(std::string_view database, std::string_view params) const {
    return "root@tcp(127.0.0.1:" + plain_port_ + ")/" + std::string(database) + "?parseTime=true" +
           (params.empty() ? "" : "&") + std::string(params);
  }

  // A database of this test's own on the plain server, loaded as the
  // encrypted server's is.
  std::string PlainDatabase() {
    plain_database_ = "ktls_" + std::to_string(::getpid());
    auto admin = mysql::Pool::Open(PlainDsn("", ""));
    EXPECT_TRUE(admin) << admin.error().message();
    if (!admin) return "";
    EXPECT_TRUE(Load(**admin, "DROP DATABASE IF EXISTS `" + plain_database_ + "`;\nCREATE DATABASE `" +
                                  plain_database_ + "`;\nUSE `" + plain_database_ + "`;\n" + Seed()));
    return plain_database_;
  }

  // korrin over the list in a fresh report, with `env` changed; what it
  // printed, and the report as `out`'s last part after a form feed.
  ProcessResult Korrin(const std::string& dsn,
                       std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const {
    const char* build = std::getenv("KORRIN_BUILD_DIR");
    testsupport::WriteAll(work_ / "aips.csv", List());
    fs::remove(work_ / kReport);
    // The trusted roots are the system's unless a case says otherwise.
    env.insert(env.begin(), {{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}});
    auto r = testsupport::Run({.executable = (fs::path(build) / "cmd" / "korrin" / "korrin").string(),
                               .args = {"-mysql", dsn},
                               .argv0 = "korrin",
                               .cwd = work_.string(),
                               .env = std::move(env)});
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return {};
    r->out += "\f" + testsupport::ReadAll(work_ / kReport);
    return *r;
  }

  // The cipher of a pool's session, "" for a plain one.
  static core::Result<std::string> Cipher(const std::string& dsn) {
    auto pool = mysql::Pool::Open(dsn);
    if (!pool) return std::unexpected(pool.error());
    sql::Store store;
    sql::Context ctx(store);
    auto rows = (*pool)->Query(ctx, "SHOW SESSION STATUS LIKE 'Ssl_cipher'", {});
    if (!rows) return std::unexpected(rows.error());
    if (rows->rows.size() != 1 || rows->rows[0].size() != 2) return core::Fail("unexpected SHOW STATUS result");
    const auto* text = std::get_if<std::string>(&rows->rows[0][1]);
    return text != nullptr ? *text : std::string();
  }

  static std::string Ca() { return dir_ + "/server/tls/ca.pem"; }

  static inline std::string plain_port_;
  static inline std::string tls_port_;
  static inline std::string dir_;
  static inline std::string start_error_;
  fs::path work_;
  std::string plain_database_;
};

TEST_F(KorrinTls, SessionsAreEncryptedAsAsked) {
  const struct {
    std::string name;
    std::string dsn;
    bool encrypted;
  } cases[] = {
      {"skip-verify", TlsDsn("tls=skip-verify"), true},
      {"preferred", TlsDsn("tls=preferred"), true},
      {"plain server, preferred", PlainDsn("", "tls=preferred"), false},
      {"plain server, false", PlainDsn("", "tls=false"), false},
      {"plain server, no parameter", PlainDsn("", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cipher = Cipher(c.dsn);
    ASSERT_TRUE(cipher) << cipher.error().message();
    EXPECT_EQ(!cipher->empty(), c.encrypted) << "cipher \"" << *cipher << "\"";
  }
}

// Where encryption or verification is asked for and cannot be had, the
// session is refused before any statement runs.
TEST_F(KorrinTls, SessionsThatCannotBeSecuredAreRefused) {
  const struct {
    std::string name;
    std::string dsn;
    std::string error;  // the start of the error
  } cases[] = {
      {"plain server, skip-verify", PlainDsn("", "tls=skip-verify"),
       "Error 2026 (HY000): TLS/SSL error: SSL is required, but the server does not support it"},
      {"plain server, true", PlainDsn("", "tls=true"),
       "Error 2026 (HY000): TLS/SSL error: SSL is required, but the server does not support it"},
      {"encrypted server, no parameter", TlsDsn(""),
       "Error 1045 (28000): Access denied for user 'root'@'localhost' (using password: NO)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cipher = Cipher(c.dsn);
    ASSERT_FALSE(cipher) << "cipher \"" << *cipher << "\"";
    EXPECT_EQ(cipher.error().message(), c.error);
  }
}

// The run over an encrypted session prints, writes and ends exactly as the
// run over a plain one.
TEST_F(KorrinTls, AnEncryptedRunIsThePlainRun) {
  const ProcessResult plain = Korrin(PlainDsn(PlainDatabase(), ""));
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  ASSERT_EQ(plain.err, "");
  ASSERT_THAT(plain.out, HasSubstr("AIP Found: /aips/coll-7/acc-0028.7z\n"));
  ASSERT_THAT(plain.out, HasSubstr("\nlost-2\n"));

  const struct {
    std::string name;
    std::string dsn;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
  } cases[] = {
      {"skip-verify", TlsDsn("tls=skip-verify"), {}},
      {"preferred", TlsDsn("tls=preferred"), {}},
      // The suite's CA as the trusted roots, and the host the certificate
      // names.
      {"true, CA trusted", TlsDsn("tls=true"), {{"SSL_CERT_FILE", Ca()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Korrin(c.dsn, c.env);
    EXPECT_EQ(r.exit_status, plain.exit_status) << r.err;
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(r.out, plain.out);
  }
}

TEST_F(KorrinTls, ARefusedSessionEndsTheRunClearly) {
  const std::string password = "tls:p@ss-" + std::to_string(::getpid());
  const struct {
    std::string name;
    std::string dsn;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string error;  // the start of standard error
  } cases[] = {
      // What the server says to a plain session.
      {"no parameter", TlsDsn(""), {},
       "panic: Error 1045 (28000): Access denied for user 'root'@'localhost' (using password: NO)\n"},
      // A CA the system does not trust.
      {"true", TlsDsn("tls=true", "root:" + password), {}, "panic: Error 2026 (HY000): TLS/SSL error: "},
      // A trusted certificate for another host than the one asked for.
      {"true, other host", TlsDsn("tls=true", "root", "localhost"), {{"SSL_CERT_FILE", Ca()}},
       "panic: Error 2026 (HY000): TLS/SSL error: "},
      {"bad value", TlsDsn("tls=required"), {},
       "panic: invalid connection string: invalid value \"required\" for parameter \"tls\": want true, false, "
       "skip-verify or preferred\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Korrin(c.dsn, c.env);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_THAT(r.err, StartsWith(c.error));
    EXPECT_THAT(r.err, Not(HasSubstr(password)));
    if (c.error.ends_with("TLS/SSL error: ")) {
      EXPECT_THAT(r.err, HasSubstr("certificate"));
    }
    EXPECT_EQ(r.out.substr(0, r.out.find('\f')), "");
  }
}

}  // namespace
