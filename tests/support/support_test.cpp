// The test-support layer itself: what the suites lean on must hold, or
// their own checks mean nothing.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/mysql/pool.h"
#include "lib/sql/store.h"
#include "tests/support/fake_executor.h"
#include "tests/support/listener.h"
#include "tests/support/login_relay.h"
#include "tests/support/mysql_server.h"
#include "tests/support/slow_link.h"
#include "tests/support/wait.h"

namespace testsupport {
namespace {

TEST(FakeExecutor, AnswersItselfAndWritesEveryStatementDown) {
  sql::Store store;
  sql::Context ctx(store);
  FakeExecutor exec;
  exec.rows = {{"id"}, {{int64_t{1}}, {int64_t{2}}}};
  exec.exec_result = {3, 4};
  exec.FailOn("DELETE", "refused");
  const values::Value args[] = {int64_t{7}, std::string("x")};

  auto rows = exec.Query(ctx, "SELECT id FROM t WHERE a = ? AND b = ?", args);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows.size(), 2u);
  auto done = exec.Exec(ctx, "UPDATE t SET a = ?", {args, 1});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->rows_affected, 3u);
  EXPECT_EQ(done->last_insert_id, 4u);
  auto refused = exec.Exec(ctx, "DELETE FROM t", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "refused");

  ASSERT_EQ(exec.statements().size(), 3u);
  EXPECT_EQ(exec.statements()[0],
            (FakeExecutor::Statement{"SELECT id FROM t WHERE a = ? AND b = ?", {int64_t{7}, std::string("x")}, 2}));
  EXPECT_EQ(exec.ArgCounts(), (std::vector<size_t>{2, 1, 0}));
  EXPECT_EQ(exec.RowCounts(), (std::vector<size_t>{2, 0, 0}));
  exec.Clear();
  EXPECT_TRUE(exec.statements().empty());

  exec.record = false;
  EXPECT_TRUE(exec.Query(ctx, "SELECT 1", {}));
  EXPECT_TRUE(exec.statements().empty());
}

TEST(FakeExecutor, HandsStatementsOnButNotTheFailingOnes) {
  sql::Store store;
  sql::Context ctx(store);
  FakeExecutor server;
  server.rows = {{"n"}, {{int64_t{5}}}};
  FakeExecutor front(server);
  front.FailOn("", "no statement expected");  // every statement
  EXPECT_FALSE(front.Query(ctx, "SELECT n", {}));
  EXPECT_TRUE(server.statements().empty());

  FakeExecutor passing(server);
  auto rows = passing.Query(ctx, "SELECT n", {});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows, server.rows.rows);
  EXPECT_EQ(passing.statements(), server.statements());
  EXPECT_EQ(passing.RowCounts(), std::vector<size_t>{1});
}

TEST(Listener, TakesConnectionsAndAClosedPortRefusesThem) {
  LoopbackListener listener;
  ASSERT_NE(listener.port(), 0);
  EXPECT_LT(listener.Accept(std::chrono::milliseconds(0)).get(), 0);  // nobody came yet
  EXPECT_NE(ClosedPort(), 0);
}

// A connect to a listener whose backlog FillBacklog filled waits, and
// completes once the listener takes one.
TEST(Listener, AFilledBacklogHoldsAllItCanAndTheNextConnectWaits) {
  LoopbackListener listener;
  const std::vector<Fd> backlog = FillBacklog(listener);
  ASSERT_FALSE(backlog.empty());
  const auto queue = listener.AcceptQueue();
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->queued, backlog.size());
  EXPECT_GT(queue->queued, queue->limit);

  const Fd next = StartConnect(listener.port());
  ASSERT_GE(next.get(), 0);
  const auto state = [&] {
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(next.get(), IPPROTO_TCP, TCP_INFO, &info, &len) == 0 ? info.tcpi_state : -1;
  };
  EXPECT_EQ(state(), TCP_SYN_SENT);
  EXPECT_GE(listener.Accept(kPatience).get(), 0);
  EXPECT_TRUE(WaitFor([&] { return state() == TCP_ESTABLISHED; })) << "the next connect never completed";
}

// A relay holding its accepts leaves a client in the backlog from the
// moment HoldAccepts returns, and takes it once they are let go.
TEST(LoginRelay, HoldsItsAcceptsOnceHoldAcceptsReturns) {
  // It holds every connection it takes, and so needs no server.
  LoginRelay relay(std::to_string(ClosedPort()), 0, 0);
  ASSERT_NE(relay.port(), 0);
  relay.HoldAccepts(true);
  const Fd client = ConnectLoopback(relay.port());
  ASSERT_GE(client.get(), 0);
  const auto queued = [&] { return relay.listener().AcceptQueue().value_or(LoopbackListener::Queue{}).queued; };
  EXPECT_TRUE(WaitFor([&] { return queued() == 1; })) << "the relay took the client while holding its accepts";
  EXPECT_EQ(relay.held(), 0);
  relay.HoldAccepts(false);
  EXPECT_TRUE(WaitFor([&] { return queued() == 0 && relay.held() == 1; })) << "the relay never took the client";
}

// What `fd` has to read now, and whether it is at its end.
struct Read {
  std::string bytes;
  bool closed = false;
};
Read ReadNow(int fd) {
  Read r;
  char buf[256];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
      r.closed = n == 0;
      return r;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
  }
}

// A slow link passes each connection's bytes on after its own delay, in
// order and its close after them, and the server's at once: a connection
// with no delay gets through while an earlier one's bytes wait on the way
// (in_flight() counts them).
TEST(SlowLink, PassesEachConnectionsBytesOnAfterItsDelayAndItsCloseLast) {
  LoopbackListener server;
  ASSERT_NE(server.port(), 0);
  SlowLink link(std::to_string(server.port()), {std::chrono::hours(1), std::chrono::milliseconds(0)});
  ASSERT_NE(link.port(), 0);
  const Fd held = ConnectLoopback(link.port());
  ASSERT_GE(held.get(), 0);
  const Fd held_at_server = server.Accept(kPatience);
  ASSERT_GE(held_at_server.get(), 0);
  ASSERT_EQ(::send(held.get(), "held", 4, MSG_NOSIGNAL), 4);
  ASSERT_TRUE(WaitFor([&] { return link.in_flight() == 4; }));

  const Fd passed = ConnectLoopback(link.port());
  ASSERT_GE(passed.get(), 0);
  const Fd passed_at_server = server.Accept(kPatience);
  ASSERT_GE(passed_at_server.get(), 0);
  ASSERT_EQ(::send(passed.get(), "one", 3, MSG_NOSIGNAL), 3);
  ASSERT_EQ(::send(passed.get(), "two", 3, MSG_NOSIGNAL), 3);
  ::shutdown(passed.get(), SHUT_WR);
  Read got;
  EXPECT_TRUE(WaitFor([&] {
    const Read more = ReadNow(passed_at_server.get());
    got.bytes += more.bytes;
    got.closed = more.closed;
    return got.closed;
  })) << "the close never came";
  EXPECT_EQ(got.bytes, "onetwo");
  ASSERT_EQ(::send(passed_at_server.get(), "back", 4, MSG_NOSIGNAL), 4);
  std::string back;
  EXPECT_TRUE(WaitFor([&] { return (back += ReadNow(passed.get()).bytes) == "back"; }));

  const Read waiting = ReadNow(held_at_server.get());
  EXPECT_EQ(waiting.bytes, "");
  EXPECT_FALSE(waiting.closed);
  EXPECT_EQ(link.in_flight(), 4u);
}

// The relay in front of a real server, plain and encrypted: the first
// connection logs in whole; a later login is held at the step asked for
// (held() counts it), and ends when the relay goes. Where the pool can cut
// that step short itself (a plain login with a login time-out), it fails
// there with the connector's error for that step.
TEST(LoginRelay, PassesTheFirstConnectionsAndHoldsLaterLoginsAtTheirStep) {
  if (ServerPort().empty()) GTEST_SKIP() << kNoServer;
  auto tls = OwnServer::Start({"--tls"});
  ASSERT_TRUE(tls) << tls.error().message();
  const struct {
    std::string name;
    Server server;
    int turns;
    std::string timed_out;  // what a login with timeout=1s fails with; "" to leave it out
  } cases[] = {
      {"plain, nothing after accept", SharedServer(), 0,
       "Error 2013 (HY000): Lost connection to server at 'handshake: reading initial communication packet'"},
      {"plain, greeting only", SharedServer(), 1,
       "Error 2013 (HY000): Lost connection to server at 'reading authorization packet'"},
      {"TLS, nothing after accept", (*tls)->server(), 0, ""},
      {"TLS, greeting only", (*tls)->server(), 1, ""},
      {"TLS, handshake done", (*tls)->server(), 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto relay = std::make_unique<LoginRelay>(c.server.port, 1, c.turns);
    ASSERT_NE(relay->port(), 0);
    const Server through{std::to_string(relay->port()), c.server.params};
    auto passed = mysql::Pool::Open(through.Dsn("", "timeout=1s"));
    ASSERT_TRUE(passed);
    EXPECT_TRUE((*passed)->Ping());
    EXPECT_EQ(relay->held(), 0);

    if (!c.timed_out.empty()) {
      auto timed = mysql::Pool::Open(through.Dsn("", "timeout=1s"));
      ASSERT_TRUE(timed);
      auto st = (*timed)->Ping();
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().message().starts_with(c.timed_out)) << st.error().message();
    }

    auto stalled = mysql::Pool::Open(through.Dsn(""));
    ASSERT_TRUE(stalled);
    core::Status st;
    std::thread login([&] { st = (*stalled)->Ping(); });
    EXPECT_TRUE(WaitFor([&] { return relay->held() == 1; }));
    relay.reset();  // the login sees its connection closed
    login.join();
    EXPECT_FALSE(st);
    // The connection the relay passed is closed with it.
    EXPECT_FALSE((*passed)->Ping());
  }
}

// Nothing of a test database is left on the server: not the database
// `name`, nor a user of `users` or a session of one.
void ExpectNothingLeft(const std::string& name, const std::vector<std::string>& users) {
  auto admin = mysql::Pool::Open(ServerDsn(""));
  ASSERT_TRUE(admin);
  sql::Store store;
  sql::Context ctx(store);
  std::vector<values::Value> args = {name};
  std::string query = "SELECT (SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?)";
  for (const std::string& user : users) {
    query += " + (SELECT COUNT(*) FROM mysql.user WHERE User = ?) + "
             "(SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = ?)";
    args.insert(args.end(), {user, user});
  }
  auto left = (*admin)->Query(ctx, query, args);
  ASSERT_TRUE(left) << left.error().message();
  EXPECT_EQ(left->rows, (std::vector<std::vector<values::Value>>{{int64_t{0}}}));
}

// Against the server: a database of the test's own, and a user whose
// password holds the characters a quoted SQL string must escape.
TEST(TestDatabase, HoldsTheTablesAndUsersWithAnyPassword) {
  if (ServerPort().empty()) GTEST_SKIP() << kNoServer;
  std::string name;
  std::string user;
  {
    auto db = TestDatabase::Create("support", {"INSERT INTO locations_pipeline (uuid, enabled) VALUES ('p', 1)"});
    ASSERT_TRUE(db) << db.error().message();
    name = (*db)->name();
    EXPECT_TRUE(name.starts_with("support_")) << name;
    EXPECT_TRUE(name.ends_with("_holdsthetablesanduserswithanypassword")) << name;

    const std::string password = "it's \\ \"quoted\" '";
    user = (*db)->AddUser(password);
    auto as_user = mysql::Pool::Open((*db)->UserDsn(user, password));
    ASSERT_TRUE(as_user) << as_user.error().message();
    sql::Store store;
    sql::Context ctx(store);
    auto rows = (*as_user)->Query(ctx, "SELECT uuid FROM locations_pipeline", {});
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->rows, (std::vector<std::vector<values::Value>>{{std::string("p")}}));
    EXPECT_FALSE((*as_user)->Exec(ctx, "DELETE FROM locations_pipeline", {}));  // it may only read
    EXPECT_FALSE(RunScript((*db)->pool(), "SELECT 1;\nNOT SQL;\nSELECT 2"));
  }
  // Gone with the database: the database and its users.
  ExpectNothingLeft(name, {user});
}

// A user's rights and session limits are the ones asked for, and what the
// database leaves behind is nothing: its sessions, its users, itself.
TEST(TestDatabase, UsersGetTheirRightsAndGoWithTheirSessions) {
  if (ServerPort().empty()) GTEST_SKIP() << kNoServer;
  sql::Store store;
  sql::Context ctx(store);
  std::string name;
  std::vector<std::string> users;
  std::unique_ptr<mysql::Pool> held;  // a session of a user, still open when the database goes
  {
    auto db = TestDatabase::Create("support", {}, SharedServer(), TestDatabase::Tables::kNone);
    ASSERT_TRUE(db) << db.error().message();
    name = (*db)->name();
    EXPECT_TRUE(RunScript((*db)->pool(), "CREATE TABLE t (v INT)"));
    const struct {
      std::string name;
      UserRights rights;
      bool writes;    // may insert into the database
      int sessions;   // the server grants a second session at the same time
    } cases[] = {
        {"reads, unlimited", {}, false, 2},
        {"all, one session", {.privileges = "ALL", .limits = "MAX_USER_CONNECTIONS 1"}, true, 1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string user = (*db)->AddUser("", c.rights);
      users.push_back(user);
      const std::string dsn = (*db)->server().Dsn((*db)->name(), "", user);
      auto first = mysql::Pool::Open(dsn);
      auto second = mysql::Pool::Open(dsn);
      ASSERT_TRUE(first && second);
      EXPECT_TRUE((*first)->Ping());
      EXPECT_EQ(static_cast<bool>((*first)->Exec(ctx, "INSERT INTO t VALUES (1)", {})), c.writes);
      EXPECT_EQ(static_cast<bool>((*second)->Ping()), c.sessions == 2);
      held = std::move(*first);
    }
  }
  ExpectNothingLeft(name, users);
}

// The package rows: in order, with the paths and dates given, uuids
// counting on over the calls, and foreign key checks as they were.
TEST(TestDatabase, AddsPackagesInOrder) {
  if (ServerPort().empty()) GTEST_SKIP() << kNoServer;
  auto db = TestDatabase::Create("support");
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->AddPackages({{"/aips/one.7z"}, {"/aips/two.7z", "2024-05-01 10:00:00"}}));
  ASSERT_TRUE((*db)->AddPackages({{"/aips/odd, \"quoted\"\nname.7z"}}));
  sql::Store store;
  sql::Context ctx(store);
  auto rows = (*db)->pool().Query(
      ctx, "SELECT id, uuid, current_path, CAST(stored_date AS CHAR), @@FOREIGN_KEY_CHECKS FROM locations_package", {});
  ASSERT_TRUE(rows) << rows.error().message();
  using values::Value;
  EXPECT_EQ(rows->rows, (std::vector<std::vector<Value>>{
                            {int64_t{1}, std::string("pkg-1"), std::string("/aips/one.7z"), Value(), int64_t{1}},
                            {int64_t{2}, std::string("pkg-2"), std::string("/aips/two.7z"),
                             std::string("2024-05-01 10:00:00.000000"), int64_t{1}},
                            {int64_t{3}, std::string("pkg-3"), std::string("/aips/odd, \"quoted\"\nname.7z"), Value(),
                             int64_t{1}},
                        }));
}

}  // namespace
}  // namespace testsupport
