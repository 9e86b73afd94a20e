#include "lib/mysql/pool.h"

#include <errmsg.h>
#include <mysql.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "lib/mysql/client_error.h"
#include "lib/mysql/params.h"
#include "lib/mysql/result.h"
#include "lib/mysql/tls.h"

namespace mysql {
namespace {

// The connector counts time-outs in whole seconds.
unsigned WholeSeconds(std::chrono::nanoseconds d) {
  return static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(d).count());
}

void SetTimeout(MYSQL* conn, mysql_option option, std::chrono::nanoseconds d) {
  if (d.count() <= 0) return;
  unsigned seconds = WholeSeconds(d);
  mysql_options(conn, option, &seconds);
}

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

// The server's refusals of a further session for its limits: too many
// connections on the server (1040), for the user (1203), or over a user's
// resource limit (1226).
bool IsSessionLimit(unsigned error_number) {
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

// The events poll() waits for on the socket while a login waits for what
// `status` says.
short PollEvents(int status) {
  short events = 0;
  if (status & MYSQL_WAIT_READ) events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
  return events;
}

// What a login waiting for `status` may go on with, from what poll() found
// on its socket (none: its time-out passed). An error or a hang-up is passed
// on as whatever it waited for, so the connector meets it itself.
int ReadyStatus(int status, short revents) {
  int ready = 0;
  if (revents & (POLLIN | POLLERR | POLLHUP)) ready |= status & MYSQL_WAIT_READ;
  if (revents & (POLLOUT | POLLERR | POLLHUP)) ready |= status & MYSQL_WAIT_WRITE;
  if (revents & POLLPRI) ready |= status & MYSQL_WAIT_EXCEPT;
  return ready;
}

// Makes every blocking read of `fd` give up after a millisecond (EAGAIN)
// instead of blocking. The connector reads a TLS connection's socket
// blocking; given up so, each read waits for the socket where the pool
// sees it, with its bounds and Interrupt(): a step's read yields to
// Pool::Wait, the TLS handshake and a statement's read call WaitForSocket.
// Bytes that are there are read at once. Writes are left blocking: those
// of a login and of the KILLs fit the socket's buffer.
void HandWaitsOff(my_socket fd) {
  if (fd == MARIADB_INVALID_SOCKET) return;
  const timeval ms{.tv_sec = 0, .tv_usec = 1000};
  ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof ms);
}

using Clock = std::chrono::steady_clock;

// poll() until `deadline` (Clock::time_point::max(): no end), again after a
// signal.
int PollUntil(pollfd* fds, nfds_t count, Clock::time_point deadline) {
  for (;;) {
    int wait_ms = -1;
    if (deadline != Clock::time_point::max()) {
      wait_ms = static_cast<int>(std::clamp<Clock::rep>(
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0, 24 * 3600 * 1000));
    }
    const int ready = ::poll(fds, count, wait_ms);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// The bounds of the connector's waits inside a call on this thread: a
// step of a login or of the KILLs, where Interrupt() may end them too, or
// a statement. None outside them.
struct Waits {
  int wake = -1;  // the pool's wake-up descriptor, for a step Interrupt() ends; -1 for none
  Clock::time_point deadline = Clock::time_point::max();
  // Each read's and each write's bound; zero for none.
  std::chrono::nanoseconds read{0};
  std::chrono::nanoseconds write{0};
  bool step = false;  // inside a step of a non-blocking call
};
thread_local const Waits* call_waits = nullptr;

// Sets the bounds of the connector's waits on this thread for as long as it
// lives.
class ScopedWaits {
 public:
  explicit ScopedWaits(const Waits& waits) : waits_(waits), outer_(std::exchange(call_waits, &waits_)) {}
  ScopedWaits(const ScopedWaits&) = delete;
  ScopedWaits& operator=(const ScopedWaits&) = delete;
  ~ScopedWaits() { call_waits = outer_; }

 private:
  const Waits waits_;
  const Waits* outer_;
};

// The connector's own wait for its socket (MARIADB_OPT_IO_WAIT): ready
// (> 0), timed out (0, errno ETIMEDOUT) or failed (< 0). The connector
// waits so in the TLS handshake and, on a TLS connection, for each read
// that found nothing; on a plain one in a statement. It passes its time-out
// in seconds from the TLS code and in milliseconds from the plain, so within
// a call the call's own bounds hold; of the TLS handshake's, the
// connection string's "timeout", in seconds, also holds.
int WaitForSocket(my_socket fd, my_bool is_read, int timeout) {
  const Waits* waits = call_waits;
  const Clock::time_point now = Clock::now();
  Clock::time_point deadline = Clock::time_point::max();
  if (waits == nullptr) {
    if (timeout > 0) deadline = now + std::chrono::milliseconds(timeout);
  } else {
    deadline = waits->deadline;
    if (const auto bound = is_read ? waits->read : waits->write; bound.count() > 0) {
      deadline = std::min(deadline, now + bound);
    }
    if (waits->step && timeout > 0) deadline = std::min(deadline, now + std::chrono::seconds(timeout));
  }
  pollfd fds[2] = {{static_cast<int>(fd), static_cast<short>(is_read ? POLLIN : POLLOUT), 0},
                   {waits != nullptr ? waits->wake : -1, POLLIN, 0}};
  const int ready = PollUntil(fds, 2, deadline);
  if (ready == 0) errno = ETIMEDOUT;
  // Woken for the interruption: the step fails as on a closed socket.
  if (ready > 0 && fds[1].revents != 0) return -1;
  return ready;
}

// Shuts the connection's socket, if it has one, so that the goodbye
// mysql_close() sends fails at once rather than wait on a server that does
// not answer, and closes it.
void Abandon(MYSQL* conn) {
  const my_socket fd = mysql_get_socket(conn);
  if (fd != MARIADB_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
  mysql_close(conn);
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

void Pool::Connection::NoteFailure() {
  // The client's own errors (2000-2999) are those of the connection: the
  // server gone, the connection lost or out of step. The connector drops a
  // connection it lost, socket and all.
  const unsigned number = mysql_errno(conn);
  if ((number >= 2000 && number <= 2999) || mysql_get_socket(conn) == MARIADB_INVALID_SOCKET) lost = true;
}

core::Result<int> Pool::Wait(st_mysql* conn, int status, const Bounds& bounds, bool dialled) const {
  const Clock::time_point now = Clock::now();
  Clock::time_point deadline = bounds.deadline;
  if (status & MYSQL_WAIT_TIMEOUT) {
    deadline = std::min(deadline, now + std::chrono::milliseconds(mysql_get_timeout_value_ms(conn)));
  }
  if ((status & MYSQL_WAIT_READ) && bounds.read.count() > 0) deadline = std::min(deadline, now + bounds.read);
  // The dial is the connection string's "timeout"'s alone.
  if ((status & MYSQL_WAIT_WRITE) && dialled && bounds.write.count() > 0) {
    deadline = std::min(deadline, now + bounds.write);
  }
  const my_socket fd = mysql_get_socket(conn);
  pollfd fds[2] = {{fd == MARIADB_INVALID_SOCKET ? -1 : static_cast<int>(fd), PollEvents(status), 0},
                   {bounds.interruptible ? wake_ : -1, POLLIN, 0}};
  const int ready = PollUntil(fds, 2, deadline);
  if (ready < 0) return core::Fail(std::string("sql: cannot wait for the server: ") + std::strerror(errno));
  if (fds[1].revents != 0) return core::Fail(ErrInterrupted());
  if (ready == 0) return MYSQL_WAIT_TIMEOUT;
  return ReadyStatus(status, fds[0].revents);
}

template <class Resume>
core::Status Pool::Drive(st_mysql* conn, int status, const Bounds& bounds, Resume resume, bool* timed_out) {
  const Waits step{.wake = bounds.interruptible ? wake_ : -1,
                   .deadline = bounds.deadline,
                   .read = bounds.read,
                   .write = bounds.write,
                   .step = true};
  // Until the first read, the socket is being dialled.
  bool dialled = false;
  while (status != 0) {
    // Again before each step: the connector sets time-outs of its own on the
    // socket once it is dialled.
    HandWaitsOff(mysql_get_socket(conn));
    dialled = dialled || (status & MYSQL_WAIT_READ) != 0;
    auto ready = Wait(conn, status, bounds, dialled);
    if (!ready) return std::unexpected(ready.error());
    if (*ready == MYSQL_WAIT_TIMEOUT) {
      if (timed_out != nullptr) *timed_out = true;
      // Not every step of the connector ends on the time-out it is told of
      // (a TLS read tries again): with its socket shut for reading, each
      // one fails.
      if (const my_socket fd = mysql_get_socket(conn); fd != MARIADB_INVALID_SOCKET) ::shutdown(fd, SHUT_RD);
      errno = ETIMEDOUT;
    }
    const ScopedWaits scoped(step);
    status = resume(*ready);
  }
  return {};
}

core::Result<std::unique_ptr<Pool::Connection>> Pool::Connect(const Bounds& bounds, unsigned* error_number) {
  MYSQL* conn = mysql_init(nullptr);
  if (conn == nullptr) return core::Fail("Error 2008 (HY000): MySQL client ran out of memory");
  // TCP always: for "localhost" the connector would otherwise take a local
  // socket.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(conn, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(conn, MYSQL_SET_CHARSET_NAME, config_.charset.empty() ? "utf8mb4" : config_.charset.c_str());
  SetTimeout(conn, MYSQL_OPT_CONNECT_TIMEOUT, config_.timeout);
  SetTimeout(conn, MYSQL_OPT_READ_TIMEOUT, config_.read_timeout);
  SetTimeout(conn, MYSQL_OPT_WRITE_TIMEOUT, config_.write_timeout);
  ApplyTls(conn, config_);
  mysql_optionsv(conn, MARIADB_OPT_IO_WAIT, &WaitForSocket);
  // The login runs step by step, so that Interrupt() can end it and every
  // wait of it is bounded; statements on the connection then block as
  // usual.
  if (mysql_options(conn, MYSQL_OPT_NONBLOCK, nullptr) != 0) {
    mysql_close(conn);
    return core::Fail("Error 2008 (HY000): MySQL client ran out of memory");
  }
  const char* database = config_.database.empty() ? nullptr : config_.database.c_str();
  MYSQL* connected = nullptr;
  const int status = mysql_real_connect_start(&connected, conn, config_.host.c_str(), config_.user.c_str(),
                                              config_.password.c_str(), database, config_.port, nullptr,
                                              CLIENT_MULTI_RESULTS);
  bool timed_out = false;
  auto driven = Drive(
      conn, status, bounds, [&](int ready) { return mysql_real_connect_cont(&connected, conn, ready); }, &timed_out);
  bool interrupted = !driven;
  if (connected == nullptr && bounds.interruptible && !interrupted) {
    // A step the interruption woke inside the connector fails as the
    // connection's loss; the call's error is the interruption.
    core::MutexLock lock(mu_);
    interrupted = interrupted_;
  }
  if (interrupted) {
    Abandon(conn);
    return std::unexpected(driven ? ErrInterrupted() : driven.error());
  }
  if (connected == nullptr) {
    core::Error err = ConnectionError(conn, config_.password);
    // A TLS read that ran out of time ends on its socket shut for reading,
    // which leaves no error number for the connector to name: it was the
    // time-out.
    if (constexpr std::string_view kNone = ", system error: 0";
        timed_out && mysql_errno(conn) == CR_SERVER_LOST && err.message().ends_with(kNone)) {
      std::string message = err.message();
      message.replace(message.size() - 1, 1, std::to_string(ETIMEDOUT));
      err = core::Error::New(std::move(message));
    }
    *error_number = mysql_errno(conn);
    mysql_close(conn);
    return std::unexpected(err);
  }
  if (auto st = RequireTls(conn, config_); !st) {
    mysql_close(conn);
    return std::unexpected(st.error());
  }
  // For the reads of its statements, too.
  HandWaitsOff(mysql_get_socket(conn));
  auto c = std::make_unique<Connection>();
  c->conn = conn;
  c->socket = static_cast<int>(mysql_get_socket(conn));
  c->thread = mysql_thread_id(conn);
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
    if (open_.size() + connecting_ >= size_) {
      handed_back_.Wait(mu_);
      continue;
    }
    ++connecting_;
    lock.Unlock();
    unsigned error_number = 0;
    auto made = Connect({.read = config_.read_timeout, .write = config_.write_timeout}, &error_number);
    lock.Lock();
    --connecting_;
    // A waiter may open the connection this one could not, or learn of the
    // interruption.
    handed_back_.SignalAll();
    // A login abandoned inside the connector fails as the connection's loss.
    if (!made && abandoned_) return std::unexpected(ErrInterrupted());
    if (!made) {
      // The server grants no more sessions: carry on with those there are,
      // or will be once being opened, and wait for one of them.
      if (IsSessionLimit(error_number) && open_.size() + connecting_ > 0) {
        size_ = std::min(size_, open_.size() + connecting_);
        continue;
      }
      return std::unexpected(made.error());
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
      // (a read time-out, say) goes on there.
      if (lost_.size() >= max_connections_) lost_.erase(lost_.begin());
      lost_.push_back(c->thread);
    } else {
      idle_.push_back(c);
    }
  }
  // Either way a waiter can go on: with this connection, or by opening one.
  handed_back_.Signal();
}

void Pool::Interrupt() {
  std::vector<unsigned long> running;
  std::vector<std::unique_ptr<Connection>> ended;
  std::unique_ptr<Connection> killer;
  {
    core::MutexLock lock(mu_);
    if (interrupted_) return;
    interrupted_ = true;
    for (const auto& c : open_) {
      if (std::find(idle_.begin(), idle_.end(), c.get()) != idle_.end()) continue;
      // The caller on it wakes with a lost connection; the descriptor stays
      // open, and so valid, until the connection is closed.
      ::shutdown(c->socket, SHUT_RDWR);
      running.push_back(c->thread);
    }
    running.insert(running.end(), lost_.begin(), lost_.end());
    lost_.clear();
    // No call takes a connection any more, so this one is ours.
    if (!running.empty()) {
      if (Connection* c = TakeLive(ended)) killer = Remove(c);
    }
  }
  // Wakes the logins in progress, now and for the pool's life.
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  handed_back_.SignalAll();
  ended.clear();
  if (!running.empty()) StopOnServer(running, std::move(killer));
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

void Pool::StopOnServer(const std::vector<unsigned long>& sessions, std::unique_ptr<Connection> killer) {
  const auto bound = config_.timeout.count() > 0 ? config_.timeout : std::chrono::nanoseconds(kStopBound);
  const Bounds bounds{.deadline = std::chrono::steady_clock::now() + bound, .interruptible = false};
  if (killer == nullptr) {
    unsigned error_number = 0;
    auto made = Connect(bounds, &error_number);
    if (!made) return;
    killer = std::move(*made);
  }
  // Each answer is read, so that the server has taken every KILL before the
  // connection closes.
  MYSQL* conn = killer->conn;
  bool sent = true;
  for (unsigned long session : sessions) {
    const std::string kill = "KILL QUERY " + std::to_string(session);
    int failed = 0;
    const int status = mysql_real_query_start(&failed, conn, kill.data(), static_cast<unsigned long>(kill.size()));
    auto driven = Drive(conn, status, bounds, [&](int ready) { return mysql_real_query_cont(&failed, conn, ready); });
    // A session that has ended meanwhile is no failure; the connection's
    // own is.
    if (!driven || (failed != 0 && mysql_errno(conn) >= 2000 && mysql_errno(conn) <= 2999)) {
      sent = false;
      break;
    }
  }
  // Closed when it goes; shut first where the server may not answer its
  // goodbye.
  if (!sent) ::shutdown(killer->socket, SHUT_RDWR);
}

void Pool::Connection::EvictOldest() {
  auto oldest = statements.begin();
  for (auto it = statements.begin(); it != statements.end(); ++it) {
    if (it->second.last_use < oldest->second.last_use) oldest = it;
  }
  mysql_stmt_close(oldest->second.stmt);
  statements.erase(oldest);
}

core::Result<MYSQL_STMT*> Pool::Connection::Prepare(std::string_view sql, std::string_view password) {
  if (auto it = statements.find(sql); it != statements.end()) {
    it->second.last_use = ++uses;
    return it->second.stmt;
  }
  MYSQL_STMT* stmt = mysql_stmt_init(conn);
  if (stmt == nullptr) return std::unexpected(ConnectionError(conn, password));
  // Lets the result reader size its buffers from the longest value.
  my_bool update_max_length = 1;
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    core::Error err = StatementError(stmt, password);
    mysql_stmt_close(stmt);
    return std::unexpected(err);
  }
  if (statements.size() >= kStatementCacheSize) EvictOldest();
  statements.emplace(std::string(sql), Cached{stmt, ++uses});
  return stmt;
}

core::Result<MYSQL_STMT*> Pool::Execute(Connection& c, std::string_view sql, std::span<const values::Value> args) {
  auto stmt = c.Prepare(sql, config_.password);
  if (!stmt) return stmt;
  unsigned long want = mysql_stmt_param_count(*stmt);
  if (want != args.size()) {
    return core::Fail("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(args.size()));
  }
  BoundParams params(args);
  if (!args.empty() && mysql_stmt_bind_param(*stmt, params.binds()) != 0) {
    return std::unexpected(StatementError(*stmt, config_.password));
  }
  if (mysql_stmt_execute(*stmt) != 0) return std::unexpected(StatementError(*stmt, config_.password));
  return stmt;
}

core::Status Pool::Ping() {
  bool made_now = false;
  auto c = Acquire(&made_now);
  if (!c) return std::unexpected(c.error());
  Lease lease(*this, *c);
  // A connection just made has answered its login: that is the check.
  if (made_now) return {};
  const ScopedWaits scoped({.read = config_.read_timeout, .write = config_.write_timeout});
  if (mysql_ping((*lease).conn) != 0) {
    (*lease).NoteFailure();
    return std::unexpected(ConnectionError((*lease).conn, config_.password));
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
  const ScopedWaits scoped({.read = config_.read_timeout, .write = config_.write_timeout});
  auto stmt = Execute(c, sql, args);
  if (!stmt) {
    c.NoteFailure();
    return std::unexpected(stmt.error());
  }
  core::Result<sql::Rows> rows;
  if (mysql_stmt_field_count(*stmt) > 0) rows = ReadRows(*stmt, config_.parse_time, config_.password);
  DrainResults(*stmt);
  if (!rows) c.NoteFailure();
  return rows;
}

core::Result<sql::ExecResult> Pool::RunExec(Connection& c, std::string_view sql,
                                            std::span<const values::Value> args) {
  const ScopedWaits scoped({.read = config_.read_timeout, .write = config_.write_timeout});
  auto stmt = Execute(c, sql, args);
  if (!stmt) {
    c.NoteFailure();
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
