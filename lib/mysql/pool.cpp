#include "lib/mysql/pool.h"

#include <mysql.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/mysql/client_error.h"
#include "lib/mysql/login.h"
#include "lib/mysql/params.h"
#include "lib/mysql/result.h"
#include "lib/mysql/tls.h"

namespace mysql {
namespace {

// Reads and drops whatever results a statement still has (a procedure call
// yields a status result after its rows), so the connection is ready for
// the next statement.
void DrainResults(MYSQL_STMT* stmt) {
  while (mysql_stmt_next_result(stmt) == 0) {
    if (mysql_stmt_field_count(stmt) > 0) {
      mysql_stmt_store_result(stmt);
      mysql_stmt_free_result(stmt);
    }
  }
}

// What the server shows of a session, the start of a statement on its
// process list: the session's id, the client's address and port as the
// server sees them, its user, and the server's run: its identity (derived
// id, host name, port, data directory, configured id) and the second it
// started (as now less its uptime, both of one statement, so exact). A
// session id names a session on one server in one run of it only. Any user
// may read its own sessions' rows and the server's status.
constexpr std::string_view kSeenColumns =
    "SELECT p.ID, p.HOST, p.USER, CONCAT_WS('/', @@server_uid, @@hostname, @@port, @@datadir, @@server_id, "
    "UNIX_TIMESTAMP() - CAST(s.VARIABLE_VALUE AS SIGNED)) FROM information_schema.PROCESSLIST p JOIN "
    "information_schema.GLOBAL_STATUS s ON s.VARIABLE_NAME = 'UPTIME'";

// Whether the server ended an idle connection's session. An idle session
// has nothing to say (the server speaks only when asked), so anything to read
// (the close, or an error packet before it) or a hung-up socket means it is
// over. The poll does not block and sends nothing. A connection the
// connector itself already dropped has no socket left.
bool SessionEnded(MYSQL* conn) {
  const my_socket fd = mysql_get_socket(conn);
  if (fd == MARIADB_INVALID_SOCKET) return true;
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A poll that fails says nothing sure of the connection: a new one is safe.
  return ready != 0;
}

}  // namespace

// Hands its connection back to the pool when the call ends.
class Pool::Lease {
 public:
  Lease(Pool& pool, Connection* c) : pool_(pool), c_(c) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { pool_.Release(c_); }
  Connection& operator*() const { return *c_; }

 private:
  Pool& pool_;
  Connection* c_;
};

const core::Error& Pool::ErrInterrupted() {
  static const core::Error err = core::Error::New("sql: connection pool interrupted");
  return err;
}

core::Result<std::unique_ptr<Pool>> Pool::Open(std::string_view dsn, size_t max_connections) {
  auto cfg = ParseDSN(dsn);
  if (!cfg) return std::unexpected(cfg.error());
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return core::Fail(std::string("sql: no wake-up descriptor for the pool: ") + std::strerror(errno));
  return std::unique_ptr<Pool>(new Pool(std::move(*cfg), max_connections, wake));
}

// No call runs, so no login waits on the descriptor.
Pool::~Pool() { ::close(wake_); }

Pool::Connection::~Connection() {
  for (auto& [sql, cached] : statements) mysql_stmt_close(cached.stmt);
  if (conn != nullptr) mysql_close(conn);
}

size_t Pool::open_connections() const {
  core::MutexLock lock(mu_);
  return open_.size();
}

void Pool::Connection::NoteFailure(unsigned failed_with) {
  // The client's own errors (2000-2999) are those of the connection: the
  // server gone, the connection lost or out of step. The connector drops a
  // connection it lost, socket and all.
  const bool was_lost = lost;
  const unsigned number = mysql_errno(conn);
  if ((number >= 2000 && number <= 2999) || mysql_get_socket(conn) == MARIADB_INVALID_SOCKET) lost = true;
  // An error of the server's own (below 2000) is the server's answer to the
  // statement: it ran no further. The connection may be out of step all the
  // same (reading on after an error mid-result leaves 2014 behind). Any
  // other failure since it was lost may have left a statement running.
  const bool server_error = failed_with > 0 && failed_with < 2000;
  ended_by_server = server_error && (!was_lost || ended_by_server);
}

core::Result<std::unique_ptr<Pool::Connection>> Pool::Connect(const CallBounds& bounds, unsigned* error_number) {
  auto conn = Login(config_, bounds);
  if (!conn) {
    *error_number = conn.error().error_number;
    bool interrupted = conn.error().woken;
    if (!interrupted && bounds.wake >= 0) {
      // A login that failed once Interrupt() or AbandonLogins() had come is
      // its call's interruption.
      core::MutexLock lock(mu_);
      interrupted = interrupted_ || abandoned_;
    }
    return std::unexpected(interrupted ? ErrInterrupted() : conn.error().error);
  }
  auto c = std::make_unique<Connection>();
  c->conn = *conn;
  c->socket = static_cast<int>(mysql_get_socket(*conn));
  c->seen.thread = mysql_thread_id(*conn);
  // How the server sees this session, asked at once: one round trip, the
  // last of the login, so bounded as its reads are.
  unsigned asked_error = 0;
  auto seen = Ask(c->conn, std::string(kSeenColumns) + " WHERE ID = CONNECTION_ID()",
                  LoginReadBounds(config_, bounds), config_, &asked_error);
  if (!seen && (asked_error == 0 || (asked_error >= 2000 && asked_error <= 2999))) {
    // The connection failed, or the wait was cut short: the login did.
    *error_number = asked_error;
    const my_socket fd = mysql_get_socket(c->conn);
    if (fd != MARIADB_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
    bool interrupted = seen.error().Is(ErrWoken());
    if (!interrupted && bounds.wake >= 0) {
      core::MutexLock lock(mu_);
      interrupted = interrupted_ || abandoned_;
    }
    return std::unexpected(interrupted ? ErrInterrupted() : seen.error());
  }
  // A server that does not say (a refusal of its own) keeps its sessions
  // out of every KILL.
  if (seen && seen->size() == 1 && seen->front().size() == 4) {
    c->seen.host = (*seen)[0][1];
    c->seen.user = (*seen)[0][2];
    c->seen.server = (*seen)[0][3];
  }
  return c;
}

Pool::Connection* Pool::TakeLive(std::vector<std::unique_ptr<Connection>>& ended) {
  while (!idle_.empty()) {
    Connection* c = idle_.back();
    idle_.pop_back();
    if (!SessionEnded(c->conn)) return c;
    // Nothing was sent on it, so the call goes on with another connection.
    ended.push_back(Remove(c));
  }
  return nullptr;
}

// Takes an idle connection whose session is still on, or opens one while the
// pool is below its size, or waits for one to be handed back.
core::Result<Pool::Connection*> Pool::Acquire(bool* made_now) {
  // Declared before the lock, so closed after it is let go: closing talks
  // to the server.
  std::vector<std::unique_ptr<Connection>> ended;
  // The error of this call's own login, while no connection is open and it
  // is not yet known whether one being opened opens; and the pool's size
  // before that login failed.
  std::optional<core::Error> failed;
  size_t size_before = 0;
  core::MutexLock lock(mu_);
  for (;;) {
    if (interrupted_ || abandoned_) return std::unexpected(ErrInterrupted());
    if (Connection* c = TakeLive(ended)) return c;
    if (!ended.empty()) {
      // A connection was closed: one may be opened in its place.
      lock.Unlock();
      ended.clear();
      lock.Lock();
      continue;
    }
    // A connection is open: the pool goes on at the size it has.
    if (!open_.empty()) failed.reset();
    if (open_.size() + connecting_ >= size_) {
      handed_back_.Wait(mu_);
      continue;
    }
    if (failed && connecting_ == 0) {
      // Every login failed: no connection is to be had, the call fails with
      // its own login's error, and the pool keeps the size it had. A caller
      // that would open a connection now learns so.
      size_ = std::max(size_, size_before);
      handed_back_.SignalAll();
      return std::unexpected(*failed);
    }
    ++connecting_;
    lock.Unlock();
    unsigned error_number = 0;
    auto made = Connect({.read = config_.read_timeout, .write = config_.write_timeout, .wake = wake_}, &error_number);
    lock.Lock();
    --connecting_;
    // A waiter may open the connection this one could not, or learn of the
    // interruption.
    handed_back_.SignalAll();
    if (!made) {
      // Whatever failed (the server's session limits, a time-out, a
      // refusal, a server behind a front end that is down), the pool
      // carries on with the connections there are, or will be once being
      // opened, and the call waits for one of them; an interruption is
      // returned above.
      // This thread may go on to a TLS connection of the pool's.
      ForgetTlsErrors();
      if (!failed) size_before = size_;
      if (open_.size() + connecting_ > 0) size_ = std::min(size_, open_.size() + connecting_);
      failed = std::move(made.error());
      continue;
    }
    if (interrupted_ || abandoned_) {
      lock.Unlock();
      made->reset();
      return std::unexpected(ErrInterrupted());
    }
    open_.push_back(std::move(*made));
    if (made_now != nullptr) *made_now = true;
    return open_.back().get();
  }
}

std::unique_ptr<Pool::Connection> Pool::Remove(Connection* c) {
  auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& held) { return held.get() == c; });
  std::unique_ptr<Connection> removed = std::move(*it);
  open_.erase(it);
  return removed;
}

void Pool::Release(Connection* c) {
  // Closed after the lock is let go: closing talks to the server.
  std::unique_ptr<Connection> lost;
  {
    core::MutexLock lock(mu_);
    if (c->lost) {
      lost = Remove(c);
      // The server may not know yet: a statement cut short on this side
      // (a read time-out, say) goes on there. One the server ended itself
      // does not, and the connection is closed with a goodbye.
      if (!c->ended_by_server) {
        if (lost_.size() >= max_connections_) lost_.erase(lost_.begin());
        lost_.push_back(c->seen);
      }
    } else {
      idle_.push_back(c);
    }
  }
  // Either way a waiter can go on: with this connection, or by opening one.
  handed_back_.Signal();
}

void Pool::Interrupt() {
  std::vector<Seen> running;
  std::vector<std::unique_ptr<Connection>> ended;
  std::vector<std::unique_ptr<Connection>> killers;
  {
    core::MutexLock lock(mu_);
    if (interrupted_) {
      while (stopping_) stopped_.Wait(mu_);
      return;
    }
    interrupted_ = true;
    for (const auto& c : open_) {
      if (std::find(idle_.begin(), idle_.end(), c.get()) != idle_.end()) continue;
      // The caller on it wakes with a lost connection; the descriptor stays
      // open, and so valid, until the connection is closed.
      ::shutdown(c->socket, SHUT_RDWR);
      running.push_back(c->seen);
    }
    running.insert(running.end(), lost_.begin(), lost_.end());
    lost_.clear();
    // A session whose server's run is not known is never told.
    std::erase_if(running, [](const Seen& s) { return s.server.empty(); });
    // No call takes a connection any more, so these are ours: an idle one
    // whose session is still on for each server with sessions to stop.
    for (size_t i = idle_.size(); i-- > 0 && !running.empty();) {
      Connection* c = idle_[i];
      const bool needed =
          std::ranges::any_of(running, [&](const Seen& s) { return s.server == c->seen.server; }) &&
          std::ranges::none_of(killers, [&](const auto& k) { return k->seen.server == c->seen.server; });
      if (!needed) continue;
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      if (SessionEnded(c->conn)) {
        ended.push_back(Remove(c));
      } else {
        killers.push_back(Remove(c));
      }
    }
    stopping_ = true;
  }
  // Over however the stop ends, so that a call waiting for it goes on.
  struct Stopped {
    Pool& pool;
    ~Stopped() {
      {
        core::MutexLock lock(pool.mu_);
        pool.stopping_ = false;
      }
      pool.stopped_.SignalAll();
    }
  } stopped{*this};
  // Wakes the logins in progress, now and for the pool's life.
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  handed_back_.SignalAll();
  ended.clear();
  if (!running.empty()) StopOnServer(running, std::move(killers));
}

void Pool::AbandonLogins() {
  {
    core::MutexLock lock(mu_);
    if (abandoned_) return;
    abandoned_ = true;
  }
  // Wakes the logins in progress, now and for the pool's life, as
  // Interrupt() does.
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  handed_back_.SignalAll();
}

void Pool::StopOnServer(const std::vector<Seen>& sessions, std::vector<std::unique_ptr<Connection>> killers) {
  const auto bound = config_.timeout.count() > 0 ? config_.timeout : std::chrono::nanoseconds(kStopBound);
  const CallBounds bounds{.deadline = std::chrono::steady_clock::now() + bound};
  // The sessions of one server run, told over a connection to that run.
  std::vector<const Seen*> left;
  for (const Seen& s : sessions) left.push_back(&s);
  const auto stop_over = [&](Connection& killer) {
    std::vector<const Seen*> mine;
    std::erase_if(left, [&](const Seen* s) {
      if (s->server != killer.seen.server) return false;
      mine.push_back(s);
      return true;
    });
    // Closed when it goes; shut first where the server may not answer its
    // goodbye.
    if (!mine.empty() && !StopOver(killer, mine, bounds)) ::shutdown(killer.socket, SHUT_RDWR);
  };
  for (const auto& killer : killers) stop_over(*killer);
  killers.clear();
  // Connections opened for the rest: behind a front end that spreads them
  // over servers, each may reach another one; one that reaches no server
  // left is closed unused. No more logins than the pool's size, all within
  // the bound, and none after one that reached a server run an earlier one
  // did (the front end, if any, has come round: a server run still left,
  // such as one that ended in a restart, is not there).
  std::vector<std::string> reached;
  for (size_t logins = 0; !left.empty() && logins < max_connections_; ++logins) {
    if (std::chrono::steady_clock::now() >= bounds.deadline) break;
    unsigned error_number = 0;
    auto made = Connect(bounds, &error_number);
    // A refusal (a session limit, say) or a server that does not answer in
    // time: a further login would fare no better.
    if (!made) break;
    const std::string& server = (*made)->seen.server;
    if (std::ranges::find(reached, server) != reached.end()) break;
    reached.push_back(server);
    stop_over(**made);
  }
}

bool Pool::StopOver(Connection& killer, const std::vector<const Seen*>& sessions, const CallBounds& bounds) {
  // The rows of those ids on the killer's server now, with that server's
  // run, asked in the statement that answers for both.
  std::string ids;
  for (const Seen* s : sessions) ids += (ids.empty() ? "" : ",") + std::to_string(s->thread);
  unsigned error_number = 0;
  auto rows = Ask(killer.conn, std::string(kSeenColumns) + " WHERE p.ID IN (" + ids + ")", bounds, config_,
                  &error_number);
  if (!rows) return error_number != 0 && error_number < 2000;
  for (const Seen* s : sessions) {
    const std::string id = std::to_string(s->thread);
    // The same session: its id on the same run of the same server, still
    // from the same client address and port, as the same user.
    const bool own = std::ranges::any_of(*rows, [&](const std::vector<std::string>& row) {
      return row.size() == 4 && row[0] == id && row[1] == s->host && row[2] == s->user && row[3] == s->server;
    });
    if (!own) continue;
    // Each answer is read, so that the server has taken every KILL before
    // the connection closes. A session that has ended meanwhile is no
    // failure; the connection's own is.
    auto killed = Ask(killer.conn, "KILL QUERY " + id, bounds, config_, &error_number);
    if (!killed && (error_number == 0 || (error_number >= 2000 && error_number <= 2999))) return false;
  }
  return true;
}

void Pool::Connection::EvictOldest() {
  auto oldest = statements.begin();
  for (auto it = statements.begin(); it != statements.end(); ++it) {
    if (it->second.last_use < oldest->second.last_use) oldest = it;
  }
  mysql_stmt_close(oldest->second.stmt);
  statements.erase(oldest);
}

core::Result<MYSQL_STMT*> Pool::Connection::Prepare(std::string_view sql, const Config& config) {
  if (auto it = statements.find(sql); it != statements.end()) {
    it->second.last_use = ++uses;
    return it->second.stmt;
  }
  MYSQL_STMT* stmt = mysql_stmt_init(conn);
  if (stmt == nullptr) return std::unexpected(ConnectionError(conn, config));
  // Lets the result reader size its buffers from the longest value.
  my_bool update_max_length = 1;
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    core::Error err = StatementError(stmt, config);
    mysql_stmt_close(stmt);
    return std::unexpected(err);
  }
  if (statements.size() >= kStatementCacheSize) EvictOldest();
  statements.emplace(std::string(sql), Cached{stmt, ++uses});
  return stmt;
}

core::Result<MYSQL_STMT*> Pool::Execute(Connection& c, std::string_view sql, std::span<const values::Value> args) {
  auto stmt = c.Prepare(sql, config_);
  if (!stmt) return stmt;
  unsigned long want = mysql_stmt_param_count(*stmt);
  if (want != args.size()) {
    return core::Fail("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(args.size()));
  }
  BoundParams params(args);
  if (!args.empty() && mysql_stmt_bind_param(*stmt, params.binds()) != 0) {
    return std::unexpected(StatementError(*stmt, config_));
  }
  if (mysql_stmt_execute(*stmt) != 0) return std::unexpected(StatementError(*stmt, config_));
  return stmt;
}

core::Status Pool::Ping() {
  bool made_now = false;
  auto c = Acquire(&made_now);
  if (!c) return std::unexpected(c.error());
  Lease lease(*this, *c);
  // A connection just made has answered its login: that is the check.
  if (made_now) return {};
  const StatementWaits waits(config_.read_timeout, config_.write_timeout);
  if (mysql_ping((*lease).conn) != 0) {
    (*lease).NoteFailure(mysql_errno((*lease).conn));
    return std::unexpected(ConnectionError((*lease).conn, config_));
  }
  return {};
}

core::Result<Pool::Session> Pool::Take() {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  return Session(*this, *c);
}

core::Result<sql::Rows> Pool::Query(const sql::Context&, std::string_view sql, std::span<const values::Value> args) {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  Lease lease(*this, *c);
  return RunQuery(*lease, sql, args);
}

core::Result<sql::ExecResult> Pool::Exec(const sql::Context&, std::string_view sql,
                                         std::span<const values::Value> args) {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  Lease lease(*this, *c);
  return RunExec(*lease, sql, args);
}

core::Result<sql::Rows> Pool::RunQuery(Connection& c, std::string_view sql, std::span<const values::Value> args) {
  const StatementWaits waits(config_.read_timeout, config_.write_timeout);
  auto stmt = Execute(c, sql, args);
  if (!stmt) {
    c.NoteFailure(mysql_errno(c.conn));
    return std::unexpected(stmt.error());
  }
  core::Result<sql::Rows> rows;
  // The statement's own error, before the rest of the results is read,
  // which may leave one of its own.
  unsigned failed_with = 0;
  if (mysql_stmt_field_count(*stmt) > 0) rows = ReadRows(*stmt, config_, &failed_with);
  DrainResults(*stmt);
  if (!rows) c.NoteFailure(failed_with);
  return rows;
}

core::Result<sql::ExecResult> Pool::RunExec(Connection& c, std::string_view sql,
                                            std::span<const values::Value> args) {
  const StatementWaits waits(config_.read_timeout, config_.write_timeout);
  auto stmt = Execute(c, sql, args);
  if (!stmt) {
    c.NoteFailure(mysql_errno(c.conn));
    return std::unexpected(stmt.error());
  }
  sql::ExecResult result;
  if (mysql_stmt_field_count(*stmt) > 0) {
    mysql_stmt_store_result(*stmt);
    mysql_stmt_free_result(*stmt);
  } else {
    result.rows_affected = mysql_stmt_affected_rows(*stmt);
  }
  result.last_insert_id = mysql_stmt_insert_id(*stmt);
  DrainResults(*stmt);
  return result;
}

Pool::Session::~Session() {
  if (c_ != nullptr) pool_->Release(c_);
}

core::Result<sql::Rows> Pool::Session::Query(const sql::Context&, std::string_view sql,
                                             std::span<const values::Value> args) {
  return pool_->RunQuery(*c_, sql, args);
}

core::Result<sql::ExecResult> Pool::Session::Exec(const sql::Context&, std::string_view sql,
                                                  std::span<const values::Value> args) {
  return pool_->RunExec(*c_, sql, args);
}

}  // namespace mysql
