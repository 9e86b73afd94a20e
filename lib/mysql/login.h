#pragma once
// The login of a connection, run on the connector's non-blocking calls so
// that every wait of it for the server is bounded and can be woken from
// another thread, and the connector's waits for its socket afterwards.
//
// A login (Login) and any other non-blocking call of the connector (Drive)
// wait for the server only in poll(), on the connection's socket beside a
// wake-up descriptor of the caller's: once that descriptor is readable, the
// wait ends and the call fails with ErrWoken(). The waits the connector
// makes itself (the TLS handshake, and each read of a TLS socket that
// finds nothing) come to the same poll through its wait hook
// (MARIADB_OPT_IO_WAIT), which this unit installs on each connection; for
// that the connection's socket is set to give each blocking read up after
// a millisecond (SO_RCVTIMEO), so that the connector, which reads a TLS
// socket blocking, meets the hook rather than block in recv(). Bytes that
// are there are read at once, so the millisecond costs no CPU. Writes are
// left blocking: those of a login and of a few short statements fit the
// socket's buffer.
//
// Statements on a connection made here then block as usual; the hook bounds
// their waits by the read and write time-outs a StatementWaits on the
// calling thread sets (none without one).
//
// Every function here may be called from any thread, on a connection no
// other thread uses meanwhile; the bounds of a call are the calling
// thread's own (thread-local while the call runs), so calls on several
// threads do not meet.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/mysql/dsn.h"

struct st_mysql;

namespace mysql {

// What bounds the waits of a non-blocking call of the connector: the wait
// for the dial, each read and each write after it (zero: no bound), and,
// where set, the whole call. `wake`, where not -1, is a descriptor that
// ends the call's waits once readable (an eventfd, say, made readable for
// good); the caller owns it and keeps it open while the call runs.
struct CallBounds {
  std::chrono::nanoseconds dial{0};
  std::chrono::nanoseconds read{0};
  std::chrono::nanoseconds write{0};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  int wake = -1;
};

// The condition of a call ended by its wake-up descriptor. Recognise it
// with err.Is(ErrWoken()).
const core::Error& ErrWoken();

// Why a login failed: the error to report (see client_error.h), the
// connector's error number (0 where the connector set none), and whether
// the wake-up descriptor ended it (`error` is then ErrWoken()).
struct LoginFailure {
  core::Error error;
  unsigned error_number = 0;
  bool woken = false;
};

// Opens a connection to the server of `config` as its user, always over TCP
// (also for "localhost"), with its charset (utf8mb4 by default), its TLS
// mode and its read and write time-outs set on the connector for the
// statements to come. Every wait of the login (the dial, the greeting, the
// TLS records, the authentication answer) is bounded by `bounds` and ended
// by its wake-up descriptor; the dial and each read of it, plain or TLS,
// are also bounded by the connection string's "timeout", which the
// connector itself is not told of. A bound that runs out
// fails the login as the connector's time-out ("... system error: 110" or
// "Connection timed out (110)"). Where the TLS mode requires encryption
// (tls.h), the server's greeting is looked at before the connector answers
// it, and one that does not offer TLS fails the login with NoTlsError(),
// nothing sent.
// Returns the connected handle, which the caller closes (mysql_close); on
// failure nothing is left open, nor any error in the calling thread's
// queue of TLS errors. Only the host name's resolution, before the socket
// exists, is not bounded.
std::expected<st_mysql*, LoginFailure> Login(const Config& config, const CallBounds& bounds);

// Carries a non-blocking call of the connector on `conn` (made by Login) to
// its end: `status` is what its start returned, `resume` continues it with
// what came and returns what it waits for next (0: done). Fails with
// ErrWoken() once the wake-up descriptor is readable, or with an error of
// poll(). Sets `*timed_out` when a bound ran out; the call is then told of
// the time-out and fails as the connector's error (its socket shut for
// reading, so it does not try again).
core::Status Drive(st_mysql* conn, int status, const CallBounds& bounds, const std::function<int(int)>& resume,
                   bool* timed_out = nullptr);

// Runs the text statement `sql` on `conn` (made by Login) as Drive runs a
// call, and returns the rows of its result as text (NULL as ""; none for a
// statement without a result). Sets `*error_number` to the connector's
// error number when it fails (0 for a failure of poll() or the wake-up);
// its error names what the connection was made with, `config`.
core::Result<std::vector<std::vector<std::string>>> Ask(st_mysql* conn, std::string_view sql,
                                                        const CallBounds& bounds, const Config& config,
                                                        unsigned* error_number);

// Bounds the connector's waits for its socket in the blocking calls (the
// statements) on this thread for as long as it lives: each read by `read`,
// each write by `write` (zero: no bound). Without one a wait takes the
// time-out the connector passes. Not to be moved to another thread; nested
// ones restore the outer one.
class StatementWaits {
 public:
  StatementWaits(std::chrono::nanoseconds read, std::chrono::nanoseconds write)
      : StatementWaits(CallBounds{.read = read, .write = write}, false) {}
  StatementWaits(const StatementWaits&) = delete;
  StatementWaits& operator=(const StatementWaits&) = delete;
  ~StatementWaits();

 private:
  // The wait hook and Drive, which sets the bounds of each step of a call.
  friend struct ConnectorHook;
  StatementWaits(const CallBounds& bounds, bool step);

  const CallBounds bounds_;
  const bool step_;  // inside a step of a non-blocking call
  const StatementWaits* const outer_;
};

}  // namespace mysql
