/*
 * Gives tests databases on a running MariaDB server, and servers of their own. TestDatabase uses
 * an admin pool to create its database, then opens a second pool on it for the tables and seeds;
 * its destructor lets that second pool go first and cleans up through the admin one. OwnServer
 * starts and stops a server process through the mariadb script, which finds the server again by
 * its directory. SQL scripts from both the tests and this code pass through RunSqlScript, which
 * sends them one statement at a time.
 */
#include "tests/support/mysql_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <span>
#include <thread>

#include "lib/sql/store.h"
#include "tests/support/files.h"
#include "tests/support/listener.h"
#include "tests/support/process.h"

namespace testsupport {

// An unset variable gives "", which TestDatabase::Create reports as having no server.
std::string ServerPort() {
  const char* port = std::getenv("KORRIN_TEST_MYSQL_PORT");
  return port != nullptr ? port : "";
}

// With user "u", host "h", port "3307", database "d", params "a=1" and more "b=2" this gives
// u@tcp(h:3307)/d?a=1&b=2. The & appears only when both parts are non-empty, the ? only when at
// least one is.
std::string Server::Dsn(std::string_view database, std::string_view more, std::string_view user,
                        std::string_view host) const {
  std::string dsn = std::string(user) + "@tcp(" + std::string(host.empty() ? address : host) + ":" + port + ")/" +
                    std::string(database);
  const std::string all = params + (params.empty() || more.empty() ? "" : "&") + std::string(more);
  if (!all.empty()) dsn += "?" + all;
  return dsn;
}

Server SharedServer() { return {ServerPort(), ""}; }

std::string ServerDsn(std::string_view database, std::string_view params, std::string_view user,
                      std::string_view host) {
  return SharedServer().Dsn(database, params, user, host);
}

namespace {

// RunScript's work, as a status.
core::Status RunSqlScript(sql::Executor& executor, std::string_view script) {
  sql::Store store;
  sql::Context ctx(store);
  std::size_t start = 0;
  while (start < script.size()) {
    // Only a semicolon right before a newline ends a statement, wherever it stands, so a string
    // literal must not contain that pair. For "A;\nB" the first piece ends at 1 and the next
    // starts at 3; it runs to the size, 4, and start becomes 6, which ends the loop.
    std::size_t end = script.find(";\n", start);
    if (end == std::string_view::npos) end = script.size();
    const std::string_view stmt = script.substr(start, end - start);
    start = end + 2;
    if (stmt.find_first_not_of(" \n") == std::string_view::npos) continue;
    // Stops at the first failure; statements already run keep their effect. The failing statement
    // is added to the message, since the script may hold many.
    if (auto r = executor.Exec(ctx, stmt, {}); !r) return core::Fail(r.error().message() + "\n" + std::string(stmt));
  }
  return {};
}

}  // namespace

testing::AssertionResult RunScript(sql::Executor& executor, std::string_view script) {
  if (auto st = RunSqlScript(executor, script); !st) return testing::AssertionFailure() << st.error().message();
  return testing::AssertionSuccess();
}

// Returns the literal with its quotes: a'b becomes 'a\'b'. This relies on the server reading
// backslash as an escape, which the SQL mode NO_BACKSLASH_ESCAPES turns off.
std::string SqlString(std::string_view bytes) {
  std::string out = "'";
  for (const char c : bytes) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

core::Result<std::unique_ptr<TestDatabase>> TestDatabase::Create(std::string_view prefix,
                                                                 std::initializer_list<std::string_view> seeds,
                                                                 const Server& server, Tables tables) {
  if (server.port.empty()) return core::Fail(kNoServer);
  const char* build = std::getenv("KORRIN_BUILD_DIR");
  if (build == nullptr && tables == Tables::kGenerated) {
    return core::Fail("KORRIN_BUILD_DIR is not set (run the tests through CTest)");
  }
  // The process id keeps test processes running side by side apart. With prefix "it", process 42
  // and a test named Adds/2, the database is it_42_adds_2, while its users start with it_42 only.
  const std::string user_prefix = std::string(prefix) + "_" + std::to_string(::getpid());
  std::string name = user_prefix;
  if (const auto* test = testing::UnitTest::GetInstance()->current_test_info(); test != nullptr) {
    name += "_";
    for (const char c : std::string_view(test->name())) {
      name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    }
  }
  // MariaDB allows 64 characters in a database name. Two long test names that differ only after
  // the cut give the same name within one process.
  name = name.substr(0, 64);

  auto admin = mysql::Pool::Open(server.Dsn(""));
  if (!admin) return core::Fail(admin.error());
  // Owned from here on, before anything exists on the server, so each failure return below runs
  // the destructor and drops what was made so far.
  std::unique_ptr<TestDatabase> db(new TestDatabase(name, user_prefix, server, std::move(*admin)));
  // The drop clears a database left by an earlier process that had the same id.
  if (auto st = RunSqlScript(db->admin(), "DROP DATABASE IF EXISTS `" + name + "`;\nCREATE DATABASE `" + name + "`");
      !st) {
    return core::Fail(st.error());
  }
  auto pool = mysql::Pool::Open(db->Dsn());
  if (!pool) return core::Fail(pool.error());
  db->pool_ = std::move(*pool);
  if (tables == Tables::kGenerated) {
    const std::string ddl = ReadAll(std::string(build) + "/generated/schema.sql");
    if (ddl.empty()) return core::Fail("cannot read the generated DDL under " + std::string(build));
    if (auto st = RunSqlScript(db->pool(), ddl); !st) return core::Fail(st.error());
  }
  // Seeds run in the order given and after the generated tables, so they can fill those; without
  // generated tables, the seeds have to create what they use.
  for (const std::string_view seed : seeds) {
    if (auto st = RunSqlScript(db->pool(), seed); !st) return core::Fail(st.error());
  }
  return db;
}

TestDatabase::~TestDatabase() {
  pool_.reset();
  // Sessions still on the database or of its users (a statement a test
  // cut short on the client's side runs on in the server) are ended, so
  // that nothing of the test stays behind.
  sql::Store store;
  sql::Context ctx(store);
  // One placeholder per argument, in the same order: the database first, then each user.
  // CONNECTION_ID() leaves out the session running this query, which would otherwise be listed and
  // killed.
  std::string sessions = "SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND (DB = ?";
  std::vector<values::Value> args = {name_};
  for (const std::string& user : users_) {
    sessions += " OR USER = ?";
    args.emplace_back(user);
  }
  auto ids = admin_->Query(ctx, sessions + ")", args);
  EXPECT_TRUE(ids) << ids.error().message();
  for (const auto& row : ids ? ids->rows : std::vector<std::vector<values::Value>>{}) {
    int64_t id = 0;
    // One that ended meanwhile cannot be ended again.
    if (values::Scan(row[0], id)) (void)admin_->Exec(ctx, "KILL " + std::to_string(id), {});
  }
  // The accounts are stored already quoted as 'user'@'host', so they go into the statement
  // unchanged.
  std::string drop = "DROP DATABASE IF EXISTS `" + name_ + "`";
  for (const std::string& account : accounts_) drop += ";\nDROP USER IF EXISTS " + account;
  EXPECT_TRUE(RunScript(*admin_, drop));
}

// The password follows the user after a colon, in the part before the @, which Dsn copies as it
// is.
std::string TestDatabase::UserDsn(std::string_view user, std::string_view password, std::string_view params) const {
  return server_.Dsn(name_, params, std::string(user) + ":" + std::string(password));
}

// Names count up per database: prefix_0, then prefix_1. They carry the process id but not the
// test's name, so two databases alive in one process need different prefixes if both add users.
std::string TestDatabase::AddUser(std::string_view password, const UserRights& rights) {
  const std::string user = user_prefix_ + "_" + std::to_string(users_.size());
  // Recorded before the script runs, as are the accounts below, so the destructor also removes
  // users of a script that failed halfway.
  users_.push_back(user);
  const std::string limits = rights.limits.empty() ? "" : " WITH " + rights.limits;
  std::string script;
  // The server treats the two hosts as separate accounts, and which one a client matches depends
  // on how it connects and whether names are resolved; both get the same password and rights.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    const std::string account = "'" + user + "'@'" + host + "'";
    accounts_.push_back(account);
    script += "DROP USER IF EXISTS " + account + ";\nCREATE USER " + account + " IDENTIFIED BY " + SqlString(password) +
              limits + ";\nGRANT " + rights.privileges + " ON `" + name_ + "`.* TO " + account + ";\n";
  }
  EXPECT_TRUE(RunScript(*admin_, script));
  return user;
}

testing::AssertionResult TestDatabase::AddPackages(const std::vector<Package>& packages) {
  // Rows a statement, well below the server's limit of bound arguments.
  constexpr std::size_t kRows = 1000;
  sql::Store store;
  sql::Context ctx(store);
  auto run = [&](std::string_view text, std::span<const values::Value> args) -> core::Status {
    if (auto r = pool_->Exec(ctx, text, args); !r) return core::Fail(r.error().message() + "\n" + std::string(text.substr(0, 200)));
    return {};
  };
  // The rows below name a location that need not exist, which a foreign key would refuse. The
  // variable and the setting both belong to a session, and the old value is kept to be put back at
  // the end.
  core::Status st = run("SET @korrin_checks = @@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS = 0", {});
  // 2500 packages go in as 1000, 1000 and 500 rows, with at most 3000 arguments a statement. An
  // empty list inserts nothing, and a failed statement ends the loop.
  for (std::size_t at = 0; st && at < packages.size(); at += kRows) {
    std::string text =
        "INSERT INTO locations_package (uuid, current_path, stored_date, size, package_type, status, "
        "current_location_id) VALUES ";
    std::vector<values::Value> args;
    for (std::size_t i = at; i < std::min(packages.size(), at + kRows); ++i) {
      text += i == at ? "" : ", ";
      text += "(?, ?, ?, 0, 'AIP', 'UPLOADED', 'no-such-location')";
      // The counter is a member, so uuids go on from the previous call instead of repeating.
      args.emplace_back("pkg-" + std::to_string(++packages_));
      args.emplace_back(packages[i].path);
      args.push_back(packages[i].stored_date ? values::Value(*packages[i].stored_date) : values::Value());
    }
    st = run(text, args);
  }
  // Runs after a failed insert too, so that the checks do not stay off; its own error is reported
  // only when nothing failed before it.
  if (auto restored = run("SET FOREIGN_KEY_CHECKS = @korrin_checks", {}); st) st = restored;
  if (!st) return testing::AssertionFailure() << st.error().message();
  return testing::AssertionSuccess();
}

namespace {

// The script's path goes in front of its arguments: {"stop", dir} runs as bash, path, stop, dir.
Command ServerScript(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(KORRIN_SOURCE_DIR) + "/scripts/services/mariadb");
  return {.executable = "bash", .args = std::move(args)};
}

}  // namespace

core::Result<std::unique_ptr<OwnServer>> OwnServer::Start(std::vector<std::string> options) {
  std::unique_ptr<OwnServer> server(new OwnServer());
  if (server->tmp_.path().empty()) return core::Fail("cannot make a temporary directory");
  std::string error;
  // A busy port makes the server exit at once; another one is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string port = std::to_string(ClosedPort());
    std::vector<std::string> args = {"start", server->dir().string(), port};
    args.insert(args.end(), options.begin(), options.end());
    auto r = Run(ServerScript(std::move(args)));
    if (r && r->exit_status == 0) {
      // Set only on success, because the destructor takes a non-empty port as the sign of a server
      // to stop.
      server->port_ = port;
      // Of the options only this one is remembered, and Restart passes it again.
      server->tls_ = std::find(options.begin(), options.end(), "--tls") != options.end();
      return server;
    }
    error = r ? r->err : r.error().message();
  }
  return core::Fail("the server did not start:\n" + error);
}

// Keeps the directory and port, so the data and the DSNs handed out stay valid. There is one
// attempt only, since another port would break those DSNs. If the start fails, port_ stays set and
// the destructor still runs the stop command.
core::Status OwnServer::Restart() {
  auto stopped = Run(ServerScript({"stop", dir().string()}));
  if (!stopped) return std::unexpected(stopped.error());
  if (stopped->exit_status != 0) return core::Fail("the server did not stop:\n" + stopped->err);
  std::vector<std::string> args = {"start", dir().string(), port_};
  if (tls_) args.emplace_back("--tls");
  auto started = Run(ServerScript(std::move(args)));
  if (!started) return std::unexpected(started.error());
  if (started->exit_status != 0) return core::Fail("the server did not start again:\n" + started->err);
  return {};
}

// Tries the two things StartTwins depends on, a private mount namespace and a second loopback
// address; "" means both are there. The bind asks for port 0, so it can't fail over a busy port.
std::string OwnServer::WhyNoTwins() {
  auto probe = Run({.executable = "unshare", .args = {"-m", "--propagation", "private", "true"}});
  if (!probe || probe->exit_status != 0) {
    return "this machine gives no mount namespace (unshare -m, which needs root): " +
           (probe ? probe->err : probe.error().message());
  }
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7f000002);
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return "this machine has no loopback address 127.0.0.2";
  }
  return "";
}

// The twins share a port, a directory path as each sees it, and the second they started in; they
// differ in address and in the files behind that path.
core::Result<std::pair<std::unique_ptr<OwnServer>, std::unique_ptr<OwnServer>>> OwnServer::StartTwins() {
  std::unique_ptr<OwnServer> first(new OwnServer()), second(new OwnServer());
  if (first->tmp_.path().empty() || second->tmp_.path().empty()) return core::Fail("cannot make a temporary directory");
  second->address_ = "127.0.0.2";
  // The second's directory, seen where the first's is, in a namespace that
  // the server started there keeps.
  std::filesystem::create_directories(second->dir());
  std::filesystem::create_directories(first->dir());
  const auto start = [&](const OwnServer& twin, const std::string& port) {
    std::vector<std::string> args = {"start", first->dir().string(), port, "--address", twin.address_};
    if (&twin == first.get()) return Run(ServerScript(std::move(args)));
    // In the shell, $0 is the second's directory and $1 the first's. The shift drops $1, leaving
    // the script and its arguments for exec. Private propagation keeps the mount out of the first
    // server's view, which would otherwise lose its own files.
    args.insert(args.begin(), {"-m", "--propagation", "private", "sh", "-c", "mount --bind \"$0\" \"$1\" && shift && exec bash \"$@\"",
                               second->dir().string(), first->dir().string(),
                               std::string(KORRIN_SOURCE_DIR) + "/scripts/services/mariadb"});
    return Run({.executable = "unshare", .args = std::move(args)});
  };
  // Out here each directory is reached by its own path, without the mount. Results are ignored, as
  // either server may not have started.
  const auto stop = [&] {
    for (OwnServer* twin : {second.get(), first.get()}) (void)Run(ServerScript({"stop", twin->dir().string()}));
  };
  std::string error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string port = std::to_string(ClosedPort());
    // Side by side, so that both start in the same second more often than
    // not; again until they do.
    core::Result<ProcessResult> ran[2];
    // Each thread writes its own element of ran, and the join comes before either is read.
    std::thread other([&] { ran[1] = start(*second, port); });
    ran[0] = start(*first, port);
    other.join();
    error.clear();
    for (const auto& r : ran) {
      if (!r || r->exit_status != 0) error += r ? r->err : r.error().message();
    }
    if (error.empty()) {
      first->port_ = second->port_ = port;
      // Different starting values, so that a failed query can't pass for a match. The start second
      // is the server's clock less its uptime: 1000 - 5 gives 995, and a twin at 996 means another
      // attempt.
      int64_t started[2] = {0, -1};
      for (int i = 0; i < 2; ++i) {
        auto admin = mysql::Pool::Open((i == 0 ? *first : *second).server().Dsn(""));
        sql::Store store;
        sql::Context ctx(store);
        auto rows = admin ? (*admin)->Query(ctx,
                                            "SELECT UNIX_TIMESTAMP() - CAST(VARIABLE_VALUE AS SIGNED) FROM "
                                            "information_schema.GLOBAL_STATUS "
                                            "WHERE VARIABLE_NAME = 'UPTIME'",
                                            {})
                          : core::Result<sql::Rows>(std::unexpected(admin.error()));
        if (rows && rows->rows.size() == 1) (void)values::Scan(rows->rows[0][0], started[i]);
      }
      if (started[0] == started[1]) return std::pair{std::move(first), std::move(second)};
      error = "started in seconds " + std::to_string(started[0]) + " and " + std::to_string(started[1]);
      // The ports were needed for the queries; cleared, they keep the destructors from stopping
      // servers that stop() below already deals with.
      first->port_.clear();
      second->port_.clear();
    }
    // Both must be down before the next attempt, which uses the same directories.
    stop();
  }
  return core::Fail("the twin servers did not start alike:\n" + error);
}

// Members are destroyed after this body, so the server is told to stop before its temporary
// directory is removed.
OwnServer::~OwnServer() {
  if (!port_.empty()) (void)Run(ServerScript({"stop", dir().string()}));
}

}  // namespace testsupport
