// Encrypted sessions ("tls" in the connection string) against a MariaDB of
// this suite's own that takes nothing else: scripts/services/mariadb
// --tls starts it with a certificate for 127.0.0.1 signed by a CA made for
// the purpose (trusted by nobody unless SSL_CERT_FILE names it) and with
// require_secure_transport on. The shared plain server of the other suites
// (KORRIN_TEST_MYSQL_PORT, see scripts/with-mariadb) serves the runs the
// encrypted ones are compared with.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/mysql/pool.h"
#include "lib/sql/store.h"
#include "tests/support/files.h"
#include "tests/support/login_relay.h"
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

constexpr char kReport[] = "aips-report.csv";

// The same packages on both servers; the names match one package, several,
// or none, and the list is long enough for several lookups in flight.
std::vector<testsupport::Package> Packages() {
  std::vector<testsupport::Package> packages;
  for (int p = 0; p < 120; ++p) {
    char path[64];
    std::snprintf(path, sizeof path, "/aips/coll-%d/acc-%04d.7z", p / 4, p);
    packages.push_back({path});
  }
  return packages;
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

class KorrinTls : public testsupport::ProgramTest {
 protected:
  // Starts the encrypted server and loads it, once for the suite.
  static void SetUpTestSuite() {
    const char* plain = std::getenv("KORRIN_TEST_MYSQL_PORT");
    if (plain == nullptr) return;
    plain_port_ = plain;
    auto server = testsupport::OwnServer::Start({"--tls"});
    if (!server) {
      start_error_ = server.error().message();
      return;
    }
    server_ = server->release();
    tls_port_ = server_->port();
    auto db = testsupport::TestDatabase::Create("ktls", {}, server_->server());
    if (!db) {
      start_error_ = db.error().message();
      return;
    }
    tls_database_ = db->release();
    auto loaded = tls_database_->AddPackages(Packages());
    if (!loaded) start_error_ = loaded.message();
  }
  static void TearDownTestSuite() {
    delete tls_database_;
    tls_database_ = nullptr;
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    if (plain_port_.empty()) GTEST_SKIP() << testsupport::kNoServer;
    ASSERT_TRUE(start_error_.empty()) << "the encrypted server did not start:\n" << start_error_;
  }
  void TearDown() override { plain_database_.reset(); }

  // The encrypted server's database, over `host`, with these parameters
  // only.
  static std::string TlsDsn(std::string_view params, std::string_view user = "root",
                            std::string_view host = "127.0.0.1") {
    return testsupport::Server{.port = tls_port_}.Dsn(
        tls_database_->name(), "parseTime=true" + std::string(params.empty() ? "" : "&") + std::string(params), user,
        host);
  }
  std::string PlainDsn(std::string_view database, std::string_view params) const {
    return testsupport::ServerDsn(database, "parseTime=true" + std::string(params.empty() ? "" : "&") + std::string(params));
  }

  // A database of this test's own on the plain server, loaded as the
  // encrypted server's is.
  std::string PlainDatabase() {
    auto db = testsupport::TestDatabase::Create("ktls");
    EXPECT_TRUE(db) << db.error().message();
    if (!db) return "";
    plain_database_ = std::move(*db);
    EXPECT_TRUE(plain_database_->AddPackages(Packages()));
    return plain_database_->name();
  }

  // korrin over the list in a fresh report, with `env` changed; what it
  // printed, and the report as `out`'s last part after a form feed.
  ProcessResult Korrin(const std::string& dsn,
                       std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const {
    testsupport::WriteAll(File("aips.csv"), List());
    fs::remove(File(kReport));
    // The trusted roots are the system's unless a case says otherwise.
    env.insert(env.begin(), {{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}});
    ProcessResult r = Run(Program("korrin", {"-mysql", dsn}, std::move(env)));
    r.out += "\f" + testsupport::ReadAll(File(kReport));
    return r;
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

  static std::string Ca() { return (server_->dir() / "tls" / "ca.pem").string(); }

  static inline std::string plain_port_;
  static inline std::string tls_port_;
  static inline std::string start_error_;
  static inline testsupport::OwnServer* server_ = nullptr;  // the encrypted one
  static inline testsupport::TestDatabase* tls_database_ = nullptr;  // on server_
  std::unique_ptr<testsupport::TestDatabase> plain_database_;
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
// Against a server that offers no encryption (the plain one, through a
// relay that counts what korrin sends it), "true" and "skip-verify" end the
// run at the server's greeting, having sent nothing: no login, no
// password. "preferred" logs in plain and runs as a plain run.
TEST_F(KorrinTls, AServerWithoutTlsGetsNoLoginFromAModeThatRequiresIt) {
  const std::string database = PlainDatabase();
  const ProcessResult plain = Korrin(PlainDsn(database, ""));
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  const struct {
    std::string tls;
    bool logs_in;
  } cases[] = {{"skip-verify", false}, {"true", false}, {"preferred", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tls);
    // Every connection passes whole.
    testsupport::LoginRelay relay(plain_port_, 1000, 0);
    ASSERT_NE(relay.port(), 0);
    const ProcessResult r =
        Korrin(testsupport::Server{.port = std::to_string(relay.port())}.Dsn(database, "parseTime=true&tls=" + c.tls));
    if (c.logs_in) {
      EXPECT_EQ(r.exit_status, plain.exit_status) << r.err;
      EXPECT_EQ(r.err, plain.err);
      EXPECT_EQ(r.out, plain.out);
      EXPECT_GT(relay.client_bytes(), 0);
    } else {
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_EQ(r.err, "panic: Error 2026 (HY000): TLS/SSL error: SSL is required, but the server does not support it\n");
      EXPECT_EQ(r.out.substr(0, r.out.find('\f')), "");
      EXPECT_EQ(relay.client_bytes(), 0) << "korrin sent the server something";
    }
  }
}


// A caller of the pool whose later login fails (the relay passes the first
// login and holds the later ones until timeout=1s: over TLS at the
// ServerHello) while a connection is open waits for that connection and
// runs its statement on it, plain or TLS. Over TLS the failed login leaves
// the TLS library's errors on the caller's thread; the statement's answer
// comes after a moment (it sleeps), so that the connector's read looks at
// them, and it must not take them for its own.
TEST_F(KorrinTls, ACallerWhoseLaterLoginFailedRunsOnTheOpenConnection) {
  const struct {
    std::string name;
    std::string port;
    std::string database;
    std::string params;
  } cases[] = {
      {"plain", plain_port_, PlainDatabase(), "timeout=1s"},
      {"TLS", tls_port_, tls_database_->name(), "tls=skip-verify&timeout=1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LoginRelay relay(c.port, 1, 1);
    ASSERT_NE(relay.port(), 0);
    auto opened =
        mysql::Pool::Open(testsupport::Server{.port = std::to_string(relay.port())}.Dsn(c.database, c.params), 2);
    ASSERT_TRUE(opened) << opened.error().message();
    mysql::Pool& pool = **opened;
    std::optional<mysql::Pool::Session> held;
    {
      auto taken = pool.Take();
      ASSERT_TRUE(taken) << taken.error().message();
      held.emplace(std::move(*taken));
    }
    sql::Store store;
    sql::Context ctx(store);
    auto waiting = std::async(std::launch::async, [&] { return pool.Query(ctx, "SELECT SLEEP(0.2)", {}); });
    EXPECT_TRUE(testsupport::WaitFor([&] { return relay.given_up() == 1; })) << "the later login did not fail";
    EXPECT_NE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the call did not wait for the open connection";
    // Handed back: the waiting call runs on it.
    held.reset();
    auto rows = waiting.get();
    EXPECT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(pool.open_connections(), 1u);
  }
}

}  // namespace
