#include "lib/mysql/pool.h"

#include <mysql.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "lib/mysql/client_error.h"
#include "lib/mysql/login.h"
#include "lib/mysql/params.h"
#include "lib/mysql/result.h"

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

// A random token in hexadecimal, from the kernel's generator: 128 bits, so
// that no other client can guess it.
core::Result<std::string> RandomToken() {
  unsigned char bytes[16];
  for (size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Fail(std::string("sql: no random token for the pool: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xf];
  }
  return token;
}

// Whether an error of the connector's own, or no answer at all (0: the
// wait failed), ended a call: the connection failed, not the statement.
bool ConnectionFailed(unsigned error_number) { return error_number == 0 || IsConnectorError(error_number); }

// Whether a login was refused by the server's limit on sessions: too many
// connections (1040), or too many of the user's own (1203, 1226).
bool SessionLimit(unsigned error_number) {
  return error_number == 1040 || error_number == 1203 || error_number == 1226;
}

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
  auto token = RandomToken();
  if (!token) return std::unexpected(token.error());
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return core::Fail(std::string("sql: no wake-up descriptor for the pool: ") + std::strerror(errno));
  return std::unique_ptr<Pool>(new Pool(std::move(*cfg), max_connections, wake, std::move(*token)));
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
  // The connector's own errors are those of the connection: the server
  // gone, the connection lost or out of step. The connector drops a
  // connection it lost, socket and all.
  const bool was_lost = lost;
  if (IsConnectorError(mysql_errno(conn)) || mysql_get_socket(conn) == MARIADB_INVALID_SOCKET) lost = true;
  // Any other number is the server's answer to the statement, whatever its
  // range: it ran no further. The connection may be out of step all the
  // same (reading on after an error mid-result leaves 2014 behind). Any
  // other failure since it was lost may have left a statement running.
  ended_by_server = IsServerError(failed_with) && (!was_lost || ended_by_server);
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
  // The session's id as the greeting gave it: the login asks nothing more.
  c->mark.thread = mysql_thread_id(*conn);
  c->mark.comment = "/* " + token_ + ":" + std::to_string(++connections_made_) + " */";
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
        lost_.push_back(c->mark);
      }
    } else {
      idle_.push_back(c);
    }
  }
  // Either way a waiter can go on: with this connection, or by opening one.
  handed_back_.Signal();
}

void Pool::Interrupt() {
  std::vector<Mark> running;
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
      running.push_back(c->mark);
    }
    running.insert(running.end(), lost_.begin(), lost_.end());
    lost_.clear();
    // No call takes a connection any more, so the idle ones are ours to
    // send the KILLs over, the one used last first: behind a front end each
    // may reach another server.
    while (!running.empty() && !idle_.empty()) {
      Connection* c = idle_.back();
      idle_.pop_back();
      (SessionEnded(c->conn) ? ended : killers).push_back(Remove(c));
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

void Pool::StopOnServer(const std::vector<Mark>& sessions, std::vector<std::unique_ptr<Connection>> killers) {
  const auto bound = config_.timeout.count() > 0 ? config_.timeout : std::chrono::nanoseconds(kStopBound);
  const CallBounds bounds{.deadline = std::chrono::steady_clock::now() + bound};
  // The sessions not found yet, on whatever server each connection reaches.
  std::vector<const Mark*> left;
  for (const Mark& s : sessions) left.push_back(&s);
  // The connections whose server lists a session of `left` that shows no
  // statement yet, kept to ask again; the others are closed once asked.
  std::vector<std::unique_ptr<Connection>> again;
  const auto ask = [&](std::unique_ptr<Connection> killer) {
    if (left.empty()) return;
    switch (StopOver(*killer, left, bounds)) {
      case Asked::kFailed:
        // Closed when it goes; shut first, as the server may not answer its
        // goodbye.
        ::shutdown(killer->socket, SHUT_RDWR);
        break;
      case Asked::kDone:
        break;
      case Asked::kAgain:
        again.push_back(std::move(killer));
        break;
    }
  };
  for (auto& killer : killers) ask(std::move(killer));
  killers.clear();
  size_t logins = 0;
  bool logins_refused = false;
  auto pause = kFirstPause;
  while (!left.empty() && std::chrono::steady_clock::now() < bounds.deadline) {
    std::vector<std::unique_ptr<Connection>> asking = std::exchange(again, {});
    if (logins < max_connections_ && !logins_refused) {
      // A connection opened for the rest: no more logins than the pool's
      // size, all within the bound.
      ++logins;
      unsigned error_number = 0;
      if (auto made = Connect(bounds, &error_number)) {
        ask(std::move(*made));
      } else {
        // A failed login says nothing of the next one, which a front end
        // may send to another server than the one down or refusing this
        // one; only the server's limit on sessions refuses every further
        // one alike. A server that does not answer in time has used the
        // bound up.
        logins_refused = SessionLimit(error_number);
      }
    } else if (asking.empty()) {
      break;
    } else {
      // A statement on its way to the server shows there within moments:
      // a pause, longer each time, rather than a busy loop.
      std::this_thread::sleep_until(std::min(std::chrono::steady_clock::now() + pause, bounds.deadline));
      pause = std::min(pause * 2, kLongestPause);
    }
    for (auto& killer : asking) ask(std::move(killer));
  }
}

Pool::Asked Pool::StopOver(Connection& killer, std::vector<const Mark*>& left, const CallBounds& bounds) {
  // The sessions of those ids on the killer's server that show a
  // statement that carries the pool's token, or, of the pool's own user,
  // none, in one statement; its own text carries the token too, so its own
  // session is left out.
  std::string ids;
  for (const Mark* s : left) ids += (ids.empty() ? "" : ",") + std::to_string(s->thread);
  unsigned error_number = 0;
  auto rows = Ask(killer.conn,
                  "SELECT ID, INFO FROM information_schema.PROCESSLIST WHERE ID IN (" + ids +
                      ") AND ID <> CONNECTION_ID() AND (INFO LIKE '%/* " + token_ +
                      ":%' OR (INFO IS NULL AND USER = (SELECT USER FROM information_schema.PROCESSLIST WHERE ID = "
                      "CONNECTION_ID())))",
                  bounds, config_, &error_number);
  // A server that refuses the check shows nothing to be the pool's.
  if (!rows) return ConnectionFailed(error_number) ? Asked::kFailed : Asked::kDone;
  bool again = false;
  for (const std::vector<std::string>& row : *rows) {
    if (row.size() != 2) continue;
    const auto of_id = [&](const Mark* s) { return row[0] == std::to_string(s->thread); };
    // No statement shown (INFO is NULL, which reads as ""): where it is one
    // of the pool's sessions, a statement sent before the stop may still
    // be on its way to it, so it is asked after again until it shows one
    // or is gone. Another idle session of the same user looks alike, and
    // costs only the asking.
    if (row[1].empty()) {
      again = again || std::ranges::any_of(left, of_id);
      continue;
    }
    // The session of the id whose statement is that connection's own.
    const auto found =
        std::ranges::find_if(left, [&](const Mark* s) { return of_id(s) && row[1].find(s->comment) != std::string::npos; });
    if (found == left.end()) continue;
    left.erase(found);
    // Each answer is read, so that the server has taken every KILL before
    // the connection closes. A session that has ended meanwhile is no
    // failure; the connection's own is.
    auto killed = Ask(killer.conn, "KILL QUERY " + row[0], bounds, config_, &error_number);
    if (!killed && ConnectionFailed(error_number)) return Asked::kFailed;
  }
  return again ? Asked::kAgain : Asked::kDone;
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
  const std::string text = mark.comment + " " + std::string(sql);
  if (mysql_stmt_prepare(stmt, text.data(), text.size()) != 0) {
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
