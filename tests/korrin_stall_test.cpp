// Runs the real `korrin` program against a server that stops answering in
// the middle of a run: korrin must report the failure it has, and exit,
// while its other lookups still wait on that server. The server is one of
// the test's own, frozen with SIGSTOP, since the suites share the other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "lib/mysql/pool.h"
#include "lib/sql/store.h"
#include "tests/support/files.h"
#include "tests/support/frozen_server.h"
#include "tests/support/mysql_server.h"
#include "tests/support/process.h"
#include "tests/support/program_test.h"
#include "tests/support/wait.h"

namespace {

using testsupport::WaitFor;

constexpr int kPackages = 2000;
constexpr int kNames = 200;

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
  sql::Store store;
  sql::Context ctx(store);
  const values::Value name(user);
  auto rows = admin.Query(ctx,
                          "SELECT ID, COMMAND = 'Sleep' AND TIME_MS > 1000 FROM information_schema.PROCESSLIST "
                          "WHERE USER = ?",
                          std::span(&name, 1));
  std::vector<Session> sessions;
  if (!rows) return sessions;
  for (const auto& row : rows->rows) {
    int64_t id = 0, idle = 0;
    if (values::Scan(row[0], id) && values::Scan(row[1], idle)) sessions.push_back({id, idle != 0});
  }
  return sessions;
}

using KorrinStall = testsupport::ProgramTest;

// korrin with a read time-out of 2 s runs with its standard output unread,
// so its four sessions idle (it looks up to 64 names ahead of the printed
// one). The server then ends all of them but one and stops answering. Once
// the output is read, the next lookup takes the one session left and fails
// by its time-out, while the lookups after it wait in logins to the stopped
// server. korrin prints the lines of every name before the failed one and
// its panic line, and exits with status 2, without waiting for the server.
TEST_F(KorrinStall, AFailureIsReportedWhileLoginsWaitOnAStoppedServer) {
  if (HasFatalFailure()) return;
  if (testsupport::ServerPort().empty()) GTEST_SKIP() << testsupport::kNoServer;
  auto server = testsupport::OwnServer::Start();
  ASSERT_TRUE(server) << server.error().message();
  auto db = testsupport::TestDatabase::Create("kstall", {}, (*server)->server());
  ASSERT_TRUE(db) << db.error().message();
  std::vector<testsupport::Package> packages;
  for (int p = 0; p < kPackages; ++p) packages.push_back({PathOf(p)});
  ASSERT_TRUE((*db)->AddPackages(packages));
  const std::string user = (*db)->AddUser();
  mysql::Pool& admin = (*db)->admin();

  const std::vector<std::string> names = Names();
  std::string list;
  for (const std::string& name : names) list += name + "\n";
  testsupport::WriteAll(File("aips.csv"), list);

  auto run = testsupport::Background::Start(
      {.executable = "bash",
       .args = {"-c", "exec \"$0\" \"$@\" 2>err", ProgramPath("korrin").string(), "-mysql",
                (*db)->UserDsn(user, "", "parseTime=true&readTimeout=2s")},
       .cwd = work_.string()});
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
    // database and the server can be put away as usual.
    testsupport::FrozenServer frozen(**server);
    ASSERT_TRUE(frozen.frozen());
    std::string out;
    for (;;) {
      auto line = run->ReadLine(testsupport::kPatience);
      if (!line) {
        EXPECT_EQ(line.error().message(), "no more output") << "korrin did not end while the server was stopped";
        break;
      }
      out += *line + "\n";
    }
    const testsupport::ProcessResult ended = run->Stop();
    EXPECT_EQ(ended.exit_status, 2);
    const std::string err = testsupport::ReadAll(File("err"));
    EXPECT_EQ(err.substr(0, err.find('\n')), "panic: Error 2013 (HY000): Lost connection to server during query");
    // Exactly the lines of the names before the one that failed.
    std::string before;
    std::size_t printed = 0;
    while (printed < names.size() && before.size() < out.size()) before += LinesOf(names[printed++]);
    EXPECT_TRUE(before == out && printed < names.size())
        << "the output is not that of the first names: " << out.size() << " bytes, " << printed << " names";
  }
}

}  // namespace
