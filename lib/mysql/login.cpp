#include "lib/mysql/login.h"

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "lib/mysql/client_error.h"
#include "lib/mysql/tls.h"

namespace mysql {

using Clock = std::chrono::steady_clock;

// The bounds of the connector's waits inside a call on this thread: a step
// of a non-blocking call, or a statement. None outside them.
thread_local const StatementWaits* call_waits = nullptr;

// The connector's own wait for its socket (MARIADB_OPT_IO_WAIT), and the
// bounds of each step of a non-blocking call.
struct ConnectorHook {
  static int WaitForSocket(my_socket fd, my_bool is_read, int timeout);
  static StatementWaits Step(const CallBounds& bounds) { return StatementWaits(bounds, true); }
};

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

// The events poll() waits for on the socket while a call waits for what
// `status` says.
short PollEvents(int status) {
  short events = 0;
  if (status & MYSQL_WAIT_READ) events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
  return events;
}

// What a call waiting for `status` may go on with, from what poll() found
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
// blocking; given up so, each read waits for the socket where this unit
// sees it, with its bounds and wake-up: a step's read yields to Wait, the
// TLS handshake and a statement's read call the wait hook. Bytes that are
// there are read at once. Writes are left blocking: those of a login and of
// a few short statements fit the socket's buffer.
void HandWaitsOff(my_socket fd) {
  if (fd == MARIADB_INVALID_SOCKET) return;
  const timeval ms{.tv_sec = 0, .tv_usec = 1000};
  ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof ms);
}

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

// Whether the wake-up descriptor `wake` (-1: none) is readable now.
bool Woken(int wake) {
  if (wake < 0) return false;
  pollfd p{wake, POLLIN, 0};
  return PollUntil(&p, 1, Clock::now()) > 0;
}

// When a wait for what a call asks for (`status`, the connector's
// MYSQL_WAIT_* bits) ends by a bound, from now. `dialled`: the socket has
// been dialled, so a write's bound holds.
Clock::time_point WaitDeadline(MYSQL* conn, int status, const CallBounds& bounds, bool dialled) {
  const Clock::time_point now = Clock::now();
  Clock::time_point deadline = bounds.deadline;
  if (status & MYSQL_WAIT_TIMEOUT) {
    deadline = std::min(deadline, now + std::chrono::milliseconds(mysql_get_timeout_value_ms(conn)));
  }
  if ((status & MYSQL_WAIT_READ) && bounds.read.count() > 0) deadline = std::min(deadline, now + bounds.read);
  if (status & MYSQL_WAIT_WRITE) {
    if (const auto bound = dialled ? bounds.write : bounds.dial; bound.count() > 0) {
      deadline = std::min(deadline, now + bound);
    }
  }
  return deadline;
}

// Waits until `fd` (-1: none) shows one of `events`, `deadline` passes or
// the wake-up descriptor `wake` is readable, and returns what poll() found
// on `fd` (0: the deadline passed). Fails with ErrWoken() once woken.
core::Result<short> PollSocket(int fd, short events, Clock::time_point deadline, int wake) {
  pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  const int ready = PollUntil(fds, 2, deadline);
  if (ready < 0) return core::Fail(std::string("sql: cannot wait for the server: ") + std::strerror(errno));
  if (fds[1].revents != 0) return core::Fail(ErrWoken());
  return ready == 0 ? 0 : fds[0].revents;
}

// Waits for what the call asks for (`status`) and returns what it may go
// on with: MYSQL_WAIT_TIMEOUT once a bound has passed. `dialled`: as for
// WaitDeadline.
core::Result<int> Wait(MYSQL* conn, int status, const CallBounds& bounds, bool dialled) {
  const my_socket fd = mysql_get_socket(conn);
  auto revents = PollSocket(fd == MARIADB_INVALID_SOCKET ? -1 : static_cast<int>(fd), PollEvents(status),
                            WaitDeadline(conn, status, bounds, dialled), bounds.wake);
  if (!revents) return std::unexpected(revents.error());
  if (*revents == 0) return MYSQL_WAIT_TIMEOUT;
  return ReadyStatus(status, *revents);
}

// The least number of bytes a socket's reader waits for (SO_RCVLOWAT),
// set for as long as this lives and then put back as it was. poll() finds
// a TCP socket readable only once that many have come (or its end, or an
// error), so a wait for the rest of a message that came in part sleeps.
class LowMark {
 public:
  explicit LowMark(int fd) : fd_(fd) {
    socklen_t size = sizeof saved_;
    if (::getsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &saved_, &size) != 0) saved_ = 1;
    set_ = saved_;
  }
  LowMark(const LowMark&) = delete;
  LowMark& operator=(const LowMark&) = delete;
  ~LowMark() { Set(saved_); }

  void Set(int bytes) {
    if (bytes == set_) return;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0) set_ = bytes;
  }

 private:
  const int fd_;
  int saved_ = 1;
  int set_ = 1;
};

// What AwaitGreeting found: the step may go on (the greeting offers TLS,
// or the connector refuses what came itself), the socket failed (a dial
// that did not connect: the connector says so, or dials another address,
// whose greeting is still to be seen), or a bound passed.
enum class Greeting { kGoOn, kSocketFailed, kTimedOut };

// Waits for the server's greeting on the socket of `conn`, a login that
// requires TLS, until it shows whether the server offers TLS, reading
// none of it (MSG_PEEK): the connector reads it next. Each wait is bounded
// as a read of the login; a greeting that comes in pieces is waited for
// with the socket's low mark at the bytes still needed, not by waking at
// each piece. Fails with NoTlsError() where the greeting does not offer
// TLS, or as a wait does (ErrWoken()).
core::Result<Greeting> AwaitGreeting(MYSQL* conn, const CallBounds& bounds) {
  const my_socket socket = mysql_get_socket(conn);
  if (socket == MARIADB_INVALID_SOCKET) return Greeting::kSocketFailed;
  const int fd = static_cast<int>(socket);
  LowMark mark(fd);
  char start[kTlsOfferWindow];
  size_t need = ReadTlsOffer({}).need;
  for (;;) {
    mark.Set(static_cast<int>(need));
    auto revents = PollSocket(fd, POLLIN | POLLRDHUP, WaitDeadline(conn, MYSQL_WAIT_READ, bounds, true), bounds.wake);
    if (!revents) return std::unexpected(revents.error());
    if (*revents == 0) return Greeting::kTimedOut;
    // Left in place for the connector, which names it.
    if (*revents & POLLERR) return Greeting::kSocketFailed;
    const ssize_t got = ::recv(fd, start, need, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Greeting::kSocketFailed;
    }
    const TlsOffer offer = ReadTlsOffer({start, static_cast<size_t>(got)});
    switch (offer.kind) {
      case TlsOffer::kMore:
        // Closed before the greeting is whole: the connector fails to read it.
        if (got == 0 || (*revents & (POLLRDHUP | POLLHUP))) return Greeting::kGoOn;
        need = offer.need;
        continue;
      case TlsOffer::kTls:
      case TlsOffer::kNoGreeting:
        return Greeting::kGoOn;
      case TlsOffer::kNone:
        return core::Fail(NoTlsError());
    }
  }
}

// Shuts the connection's socket, if it has one, so that the goodbye
// mysql_close() sends fails at once rather than wait on a server that does
// not answer, and closes it.
void Abandon(MYSQL* conn) {
  const my_socket fd = mysql_get_socket(conn);
  if (fd != MARIADB_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
  mysql_close(conn);
}

// `bounds` with each read also bounded by the connection string's
// "timeout", as the login's are.
CallBounds LoginReadBounds(const Config& config, CallBounds bounds) {
  if (config.timeout.count() > 0 && (bounds.read.count() == 0 || config.timeout < bounds.read)) {
    bounds.read = config.timeout;
  }
  return bounds;
}

}  // namespace

StatementWaits::StatementWaits(const CallBounds& bounds, bool step)
    : bounds_(bounds), step_(step), outer_(std::exchange(call_waits, this)) {}

StatementWaits::~StatementWaits() { call_waits = outer_; }

// Ready (> 0), timed out (0, errno ETIMEDOUT) or failed (< 0). The
// connector waits so in the TLS handshake and, on a TLS connection, for
// each read that found nothing; on a plain one in a statement. It passes
// its time-out in seconds from the TLS code and in milliseconds from the
// plain, so within a call the call's own bounds hold; in a step of a
// non-blocking call (the TLS handshake's), the one it passes, in seconds,
// also holds.
int ConnectorHook::WaitForSocket(my_socket fd, my_bool is_read, int timeout) {
  const StatementWaits* waits = call_waits;
  const Clock::time_point now = Clock::now();
  Clock::time_point deadline = Clock::time_point::max();
  int wake = -1;
  if (waits == nullptr) {
    if (timeout > 0) deadline = now + std::chrono::milliseconds(timeout);
  } else {
    const CallBounds& bounds = waits->bounds_;
    deadline = bounds.deadline;
    if (const auto bound = is_read ? bounds.read : bounds.write; bound.count() > 0) {
      deadline = std::min(deadline, now + bound);
    }
    if (waits->step_ && timeout > 0) deadline = std::min(deadline, now + std::chrono::seconds(timeout));
    wake = bounds.wake;
  }
  pollfd fds[2] = {{static_cast<int>(fd), static_cast<short>(is_read ? POLLIN : POLLOUT), 0}, {wake, POLLIN, 0}};
  const int ready = PollUntil(fds, 2, deadline);
  if (ready == 0) errno = ETIMEDOUT;
  // Woken: the step fails as on a closed socket.
  if (ready > 0 && fds[1].revents != 0) return -1;
  return ready;
}

const core::Error& ErrWoken() {
  static const core::Error err = core::Error::New("sql: call woken by its wake-up descriptor");
  return err;
}

namespace {

// Drive's steps. `check_greeting`: a login that requires TLS, whose
// connector reads the server's greeting and answers it in the step after
// its dial (or in its first read): before that step, the greeting is
// waited for and looked at (AwaitGreeting), and one that offers no TLS
// ends the login with nothing sent.
core::Status Steps(MYSQL* conn, int status, const CallBounds& bounds, const std::function<int(int)>& resume,
                   bool* timed_out, bool check_greeting) {
  // Until the first read, the socket is being dialled.
  bool dialled = false;
  while (status != 0) {
    // Again before each step: the connector sets time-outs of its own on the
    // socket once it is dialled.
    HandWaitsOff(mysql_get_socket(conn));
    dialled = dialled || (status & MYSQL_WAIT_READ) != 0;
    auto ready = Wait(conn, status, bounds, dialled);
    if (!ready) return std::unexpected(ready.error());
    bool expired = *ready == MYSQL_WAIT_TIMEOUT;
    if (check_greeting && !expired) {
      auto greeting = AwaitGreeting(conn, bounds);
      if (!greeting) return std::unexpected(greeting.error());
      // Timed out: the step is told what its socket shows, so that the
      // connector, its socket shut, fails at the greeting as on any
      // greeting that does not come.
      expired = *greeting == Greeting::kTimedOut;
      check_greeting = *greeting == Greeting::kSocketFailed;
    }
    if (expired) {
      if (timed_out != nullptr) *timed_out = true;
      // Not every step of the connector ends on the time-out it is told of
      // (a TLS read tries again): with its socket shut for reading, each
      // one fails.
      if (const my_socket fd = mysql_get_socket(conn); fd != MARIADB_INVALID_SOCKET) ::shutdown(fd, SHUT_RD);
      errno = ETIMEDOUT;
    }
    const StatementWaits step = ConnectorHook::Step(bounds);
    status = resume(*ready);
  }
  return {};
}

}  // namespace

core::Status Drive(MYSQL* conn, int status, const CallBounds& bounds, const std::function<int(int)>& resume,
                   bool* timed_out) {
  return Steps(conn, status, bounds, resume, timed_out, false);
}

namespace {

// Login's steps; Login then tidies up after a failure.
std::expected<MYSQL*, LoginFailure> RunLogin(const Config& config, const CallBounds& bounds) {
  MYSQL* conn = mysql_init(nullptr);
  if (conn == nullptr) {
    return std::unexpected(LoginFailure{.error = core::Error::New("Error 2008 (HY000): MySQL client ran out of memory")});
  }
  // TCP always: for "localhost" the connector would otherwise take a local
  // socket.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(conn, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(conn, MYSQL_SET_CHARSET_NAME, config.charset.empty() ? "utf8mb4" : config.charset.c_str());
  // The connection string's "timeout" is not handed to the connector: it
  // would make it the socket's receive time-out in the step that ends the
  // dial, and a TLS login that goes on in that step (its greeting already
  // there) would then read blocking for that long, deaf to the wake-up.
  // The login's waits are bounded here instead: the dial by it, each read
  // by it and the read time-out (LoginReadBounds).
  SetTimeout(conn, MYSQL_OPT_READ_TIMEOUT, config.read_timeout);
  SetTimeout(conn, MYSQL_OPT_WRITE_TIMEOUT, config.write_timeout);
  ApplyTls(conn, config);
  mysql_optionsv(conn, MARIADB_OPT_IO_WAIT, &ConnectorHook::WaitForSocket);
  // The login runs step by step, so that the wake-up descriptor can end it
  // and every wait of it is bounded; statements on the connection then
  // block as usual.
  if (mysql_options(conn, MYSQL_OPT_NONBLOCK, nullptr) != 0) {
    mysql_close(conn);
    return std::unexpected(LoginFailure{.error = core::Error::New("Error 2008 (HY000): MySQL client ran out of memory")});
  }
  const char* database = config.database.empty() ? nullptr : config.database.c_str();
  MYSQL* connected = nullptr;
  const int status = mysql_real_connect_start(&connected, conn, config.host.c_str(), config.user.c_str(),
                                              config.password.c_str(), database, config.port, nullptr,
                                              CLIENT_MULTI_RESULTS);
  CallBounds login = LoginReadBounds(config, bounds);
  login.dial = config.timeout;
  bool timed_out = false;
  auto driven = Steps(
      conn, status, login, [&](int ready) { return mysql_real_connect_cont(&connected, conn, ready); }, &timed_out,
      RequiresTls(config));
  // A step the wake-up ended inside the connector fails as the connection's
  // loss; the login's error is the wake-up.
  if (!driven || (connected == nullptr && Woken(bounds.wake))) {
    Abandon(conn);
    const core::Error err = driven ? ErrWoken() : driven.error();
    return std::unexpected(LoginFailure{.error = err, .woken = err.Is(ErrWoken())});
  }
  if (connected == nullptr) {
    core::Error err = ConnectionError(conn, config);
    // A TLS read that ran out of time ends on its socket shut for reading,
    // which leaves no error number for the connector to name: it was the
    // time-out.
    if (constexpr std::string_view kNone = ", system error: 0";
        timed_out && mysql_errno(conn) == CR_SERVER_LOST && err.message().ends_with(kNone)) {
      std::string message = err.message();
      message.replace(message.size() - 1, 1, std::to_string(ETIMEDOUT));
      err = core::Error::New(std::move(message));
    }
    const unsigned error_number = mysql_errno(conn);
    mysql_close(conn);
    return std::unexpected(LoginFailure{.error = std::move(err), .error_number = error_number});
  }
  if (auto st = RequireTls(conn, config); !st) {
    mysql_close(conn);
    return std::unexpected(LoginFailure{.error = st.error()});
  }
  // For the reads of its statements, too.
  HandWaitsOff(mysql_get_socket(conn));
  return conn;
}

}  // namespace

std::expected<MYSQL*, LoginFailure> Login(const Config& config, const CallBounds& bounds) {
  auto conn = RunLogin(config, bounds);
  // A failed TLS login leaves its errors in this thread's queue of them,
  // which a later TLS call of the thread, on any connection, would take for
  // its own.
  if (!conn) ForgetTlsErrors();
  return conn;
}

core::Result<std::vector<std::vector<std::string>>> Ask(MYSQL* conn, std::string_view sql, const CallBounds& bounds,
                                                        const Config& config, unsigned* error_number) {
  *error_number = 0;
  int failed = 0;
  int status = mysql_real_query_start(&failed, conn, sql.data(), static_cast<unsigned long>(sql.size()));
  if (auto driven = Drive(conn, status, bounds, [&](int ready) { return mysql_real_query_cont(&failed, conn, ready); });
      !driven) {
    return std::unexpected(driven.error());
  }
  if (failed != 0) {
    *error_number = mysql_errno(conn);
    return std::unexpected(ConnectionError(conn, config));
  }
  std::vector<std::vector<std::string>> rows;
  if (mysql_field_count(conn) == 0) return rows;
  MYSQL_RES* result = nullptr;
  status = mysql_store_result_start(&result, conn);
  if (auto driven = Drive(conn, status, bounds, [&](int ready) { return mysql_store_result_cont(&result, conn, ready); });
      !driven) {
    return std::unexpected(driven.error());
  }
  if (result == nullptr) {
    *error_number = mysql_errno(conn);
    return std::unexpected(ConnectionError(conn, config));
  }
  // The rows are all read: fetching them waits for nothing.
  const unsigned columns = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    auto& cells = rows.emplace_back();
    for (unsigned i = 0; i < columns; ++i) cells.emplace_back(row[i] == nullptr ? "" : std::string(row[i], lengths[i]));
  }
  mysql_free_result(result);
  return rows;
}

}  // namespace mysql
