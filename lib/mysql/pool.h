#pragma once
// The database handle of the programs: opened from a connection string,
// connected on first use, and the executor of every query. It holds up to a
// fixed number of connections, opened one at a time as callers need them,
// and keeps each statement prepared on each connection, keyed by its text,
// so a query run again on a connection reuses its statement. Each is
// prepared with a plain comment before its text, "/* TOKEN:N */ " (a random
// token of the pool's and the connection's number), which the server shows
// in its process list and logs with the statement: it is how Interrupt()
// knows the pool's statements from those of other clients.
//
// A connection's login runs on the connector's non-blocking calls (see
// lib/mysql/login.h), so that Interrupt() can end it (below), and every wait of it for the server is
// bounded as the connection string says: "readTimeout" and "timeout" each
// bound each read (the greeting, the TLS records, the authentication
// answer), plain or TLS, "writeTimeout" each write that has to wait (a
// login's writes fit the socket's buffer), and "timeout" the dial too. A
// login that runs out of one reads "... system error: 110" or "Connection
// timed out (110)".
// Statements then block as usual, with the read and write time-outs.
//
// A Pool is safe for concurrent use from several threads: each statement
// runs on a connection no other caller uses meanwhile; a caller that finds
// every connection busy and the pool at its size waits for one to be handed
// back. A caller running one statement after another always gets the same
// connection (it is the only one ever needed), so session state such as
// temporary tables carries from one statement to the next. The pool is used
// again and again until destroyed; it must outlive every call running on it.
//
// The pool takes what the server gives:
// - When the login of a further connection fails while another connection
//   is open or being opened, whatever it failed on (the server's session
//   limits, errors 1040, 1203 and 1226; a time-out; a refusal; a server
//   behind a front end that is down), the pool carries on at the size it
//   has, and the caller waits for a connection to be handed back. It does
//   not try to grow again later: the smaller size holds for the rest of its
//   life (a connection closed meanwhile is still replaced). A login fails
//   its call only where no connection is to be had: none is open, and none
//   of those being opened opens either. Each of those calls then fails with
//   its own login's error, none logs in again, and the pool keeps the size
//   it had. A connection that fails once open fails its call (below).
// - A connection is taken from the idle list only once a non-blocking poll()
//   of its socket finds nothing to read. An idle session has nothing to say
//   (the server speaks only when asked), so a readable or hung-up socket is a
//   session the server ended (an idle time-out, a KILL, a restart), possibly
//   with an error packet before its close. Such a connection is closed, and
//   the call takes the next idle connection whose session is still on, or,
//   with none left, a new one, where its statement is prepared again and
//   then sent once. The polls are one system call each, made while the pool
//   is locked, so no other caller takes the live connection meanwhile; no
//   byte goes to the server. The ended session's state (temporary tables) is
//   gone with it.
// - A statement that may have reached the server is never sent again: a
//   connection lost during a call stays that call's error. A connection whose
//   call failed at the connection level (an error of the connector's own,
//   see IsConnectorError, such as 2006, 2013 or 2055) is closed when the
//   call ends and never handed out again; the next call opens a new one.
//   Every other error number is the server's answer (IsServerError).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/core/error.h"
#include "lib/core/mutex.h"
#include "lib/mysql/dsn.h"
#include "lib/mysql/login.h"
#include "lib/sql/executor.h"
#include "lib/values/values.h"

struct st_mysql;
struct st_mysql_stmt;

namespace mysql {

class Pool : public sql::Executor {
 public:
  class Session;

  // Parses `dsn` (see ParseDSN); does not connect yet. The pool opens at
  // most `max_connections` connections (at least one), each as the first.
  static core::Result<std::unique_ptr<Pool>> Open(std::string_view dsn, size_t max_connections = 1);

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Closes every statement and every connection. No call may be running
  // and no Session be held.
  ~Pool() override;

  // Checks that the server answers, on a connection of the pool (connecting
  // the first one if none is open; always over TCP, also for "localhost").
  // Fails with the connector's error, e.g. "Error 1045 (28000): Access
  // denied for user ...".
  core::Status Ping();

  // Runs a statement with `args` bound to its "?" placeholders and returns
  // its whole result (no rows and no columns for a statement without one).
  core::Result<sql::Rows> Query(const sql::Context& ctx, std::string_view sql,
                                std::span<const values::Value> args) override;

  // Runs a statement and returns the rows it changed and the last id it
  // generated; a result it yields is discarded.
  core::Result<sql::ExecResult> Exec(const sql::Context& ctx, std::string_view sql,
                                     std::span<const values::Value> args) override;

  // Takes a connection for a caller to hold across calls, as one call takes
  // it (an idle one whose session is still on, a new one, or one handed
  // back), and fails as a call does when there is none to be had.
  core::Result<Session> Take();

  // Abandons whatever runs on the pool, from any thread, and tells the
  // server to stop the statements left behind:
  // - A statement running now (a Ping, Query or Exec on a connection): its
  //   connection's socket is shut, so its caller gets a lost connection
  //   ("Error 2013 (HY000): Lost connection ...") at once, and that
  //   connection is closed when the call ends.
  // - A login in progress, at any step, plain or TLS: abandoned at once, its
  //   connection closed, and its call fails with ErrInterrupted(). Only the
  //   host name's resolution, before the socket, cannot be cut short.
  // - A caller waiting for a connection to be handed back: it wakes and
  //   fails with ErrInterrupted().
  // The server would run the statements cut short to their end, so it is
  // told to stop them (KILL QUERY): those running now and those of the most
  // recent max_connections() sessions lost while a statement ran (a
  // readTimeout, say), but not one the server ended itself. A KILL goes
  // only to a session whose statement shows, on the server the KILL goes
  // to, that it is this pool's own (every statement the pool prepares
  // carries a random mark of the pool's, see doc/korrin.md), never to
  // another client's session, whatever the user may do; where that cannot
  // be shown (a session lost in a restart, a server no connection reaches,
  // the KILLs' logins refused by the server's session limit), the
  // statement is left to end by itself.
  // The KILLs go over the pool's idle connections and then over up to
  // max_connections() connections opened for them, one after another until
  // every session is found: a login that fails is followed by the next
  // (behind a front end it may reach another server), but for one the
  // server's session limit refuses (1040, 1203, 1226), which the next would
  // meet alike. A statement sent before the stop may not have reached the
  // server yet (a slow link): a session of those left that a server lists
  // as the pool's user's with no statement shown is asked after again over
  // the same connection, after a short pause, until it shows the statement
  // (its KILL then follows) or is gone.
  // Telling the server is bounded by the connection string's "timeout", or
  // kStopBound without one; where nothing of the pool's may still run, it
  // sends nothing and returns at once. Its failures change nothing.
  // From then on every Ping, Query, Exec and Take fails with
  // ErrInterrupted() without reaching the server. Used again, it does
  // nothing more; a call from another thread while the first still tells
  // the server returns once that is done, so that whoever ends the process
  // after it (a signal, say) does not cut the stop short.
  void Interrupt();

  // Abandons the logins in progress and the waits for a connection to be
  // handed back, from any thread, as Interrupt() does, but leaves the
  // connections handed out alone: their calls run on, and it sends the
  // server nothing (a login in progress ends on its socket shut and closed;
  // one done meanwhile is closed as the pool closes connections).
  // For a caller done with the pool while other callers may still wait for
  // a connection that none of them needs any more. The calls abandoned, and
  // every Ping, Query, Exec and Take from then on, fail with
  // ErrInterrupted(); the calls of a Session held go on as usual, and
  // Interrupt() may still come. Used again, it does nothing more.
  void AbandonLogins();

  // The bound of telling the server to stop statements for a connection
  // string without "timeout".
  static constexpr std::chrono::seconds kStopBound{2};

  // The condition of a call cut short or refused by Interrupt(). Recognise
  // it with err.Is(ErrInterrupted()).
  static const core::Error& ErrInterrupted();

  // The parsed connection string.
  const Config& config() const { return config_; }

  // The connections opened so far and still held, and the most there may be
  // (as asked for in Open; the server's refusals may hold the pool below it).
  size_t open_connections() const;
  size_t max_connections() const { return max_connections_; }

  // Statements kept prepared at most on one connection; the one used
  // longest ago is closed to make room.
  static constexpr size_t kStatementCacheSize = 256;

 private:
  struct Cached {
    st_mysql_stmt* stmt;
    uint64_t last_use;
  };
  // Looks statements up by the caller's text without copying it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // What shows a statement to be that of one connection of the pool, on
  // whatever server runs it: the session id the server gave in its greeting,
  // and the comment every statement prepared on the connection begins with
  // (the pool's random token and the connection's number).
  struct Mark {
    unsigned long thread = 0;
    std::string comment;
  };
  // One connection and its prepared statements; used by one caller at a
  // time.
  struct Connection {
    st_mysql* conn = nullptr;
    int socket = -1;  // for shutting it from another thread
    Mark mark;
    std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> statements;
    uint64_t uses = 0;
    bool lost = false;  // failed at the connection level: closed when handed back
    // Of a lost one: its last statement was ended by the server itself (it
    // answered with an error of its own), so nothing of it runs there.
    bool ended_by_server = false;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();
    // The statement of `sql`, prepared with the connection's comment before
    // it, or the one prepared before.
    core::Result<st_mysql_stmt*> Prepare(std::string_view sql, const Config& config);
    void EvictOldest();
    // After a failed call, whose failure had the connector's error number
    // `failed_with`: marks the connection lost when the connection is out
    // of use (an error of the connector's own now, or no socket), and
    // notes whether the server ended the call itself (`failed_with` is the
    // server's answer).
    void NoteFailure(unsigned failed_with);
  };
  // A connection taken from the pool for one call, handed back when the
  // call ends.
  class Lease;

  Pool(Config config, size_t max_connections, int wake, std::string token)
      : config_(std::move(config)),
        max_connections_(max_connections < 1 ? 1 : max_connections),
        wake_(wake),
        token_(std::move(token)),
        size_(max_connections_) {}
  // Sets `*made_now` when it opened the connection it returns.
  core::Result<Connection*> Acquire(bool* made_now = nullptr) EXCLUDES(mu_);
  void Release(Connection* c) EXCLUDES(mu_);
  // The most recently idle connection whose session is still on, taken off
  // the idle list; the ended ones met on the way go to `ended`, out of the
  // pool, for the caller to close without holding mu_.
  Connection* TakeLive(std::vector<std::unique_ptr<Connection>>& ended) REQUIRES(mu_);
  // Takes `c` out of the pool; the caller closes it without holding mu_.
  std::unique_ptr<Connection> Remove(Connection* c) REQUIRES(mu_);
  // Opens a connection (see Login), its waits bounded by `bounds`. Sets
  // `*error_number` to the connector's error number when it fails; fails
  // with ErrInterrupted() where Interrupt() ended it or came before it
  // failed.
  core::Result<std::unique_ptr<Connection>> Connect(const CallBounds& bounds, unsigned* error_number) EXCLUDES(mu_);
  // Tells the servers to stop the statements of `sessions`, over `killers`
  // (idle connections of the pool's, taken out of it) and then over
  // connections opened for it, where a statement is shown to be the pool's
  // own (see Interrupt); closes those connections.
  void StopOnServer(const std::vector<Mark>& sessions, std::vector<std::unique_ptr<Connection>> killers);
  // What StopOver found.
  enum class Asked {
    kFailed,  // the connection failed
    kDone,    // nothing more to ask there
    kAgain,   // a session of those left is listed there with no statement shown yet
  };
  // Over `killer`: the KILL QUERY of each of `left` whose statement, on the
  // killer's server, shows its comment; those are taken off `left`.
  Asked StopOver(Connection& killer, std::vector<const Mark*>& left, const CallBounds& bounds);
  // The pauses between asking a server again, the first and the longest.
  static constexpr std::chrono::milliseconds kFirstPause{5};
  static constexpr std::chrono::milliseconds kLongestPause{50};
  core::Result<st_mysql_stmt*> Execute(Connection& c, std::string_view sql, std::span<const values::Value> args);
  core::Result<sql::Rows> RunQuery(Connection& c, std::string_view sql, std::span<const values::Value> args);
  core::Result<sql::ExecResult> RunExec(Connection& c, std::string_view sql, std::span<const values::Value> args);

  const Config config_;
  const size_t max_connections_;
  // An eventfd that Interrupt() makes readable for good: the logins in
  // progress wait on it beside their sockets.
  const int wake_;
  // Random, in hexadecimal: no other client can guess it, so a statement
  // whose text shows it is the pool's.
  const std::string token_;
  std::atomic<uint64_t> connections_made_{0};  // numbers the connections' comments

  mutable core::Mutex mu_;
  core::CondVar handed_back_;  // a connection was handed back or closed, or one being opened is done
  std::vector<std::unique_ptr<Connection>> open_ GUARDED_BY(mu_);  // every connection held
  std::vector<Connection*> idle_ GUARDED_BY(mu_);                  // of those, the ones no call uses
  size_t connecting_ GUARDED_BY(mu_) = 0;                          // connections being opened
  size_t size_ GUARDED_BY(mu_);  // the most connections: max_connections_, or fewer once the server refused more
  // The sessions of connections lost while a call ran, the most recent
  // last: their statements may still run on the server.
  std::vector<Mark> lost_ GUARDED_BY(mu_);
  bool interrupted_ GUARDED_BY(mu_) = false;
  bool abandoned_ GUARDED_BY(mu_) = false;  // AbandonLogins() came
  bool stopping_ GUARDED_BY(mu_) = false;   // the first Interrupt() still tells the server
  core::CondVar stopped_;                     // it is done
};

// A connection of a pool held by one caller: every call on it runs on that
// connection, which is handed back to the pool when the session goes. A
// call that fails at the connection level leaves the connection lost: the
// later calls of the session fail, and it is closed when handed back.
//
// For one thread at a time; moved, never copied (a moved-from session may
// only be destroyed). The pool must outlive it. Interrupt() cuts its
// calls short as those of the pool's.
class Pool::Session final : public sql::Executor {
 public:
  Session(Session&& other) noexcept : pool_(other.pool_), c_(std::exchange(other.c_, nullptr)) {}
  Session& operator=(Session&&) = delete;
  ~Session() override;

  core::Result<sql::Rows> Query(const sql::Context& ctx, std::string_view sql,
                                std::span<const values::Value> args) override;
  core::Result<sql::ExecResult> Exec(const sql::Context& ctx, std::string_view sql,
                                     std::span<const values::Value> args) override;

 private:
  friend class Pool;
  Session(Pool& pool, Connection* c) : pool_(&pool), c_(c) {}

  Pool* pool_;
  Connection* c_;
};

}  // namespace mysql
