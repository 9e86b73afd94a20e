#pragma once
// Loopback sockets for tests of network clients: a listening socket on
// 127.0.0.1 at a port the system picks, a connection to a loopback port,
// and a port on which nothing listens.

#include <chrono>
#include <optional>
#include <vector>

#include "tests/support/fd.h"

namespace testsupport {

// A TCP socket listening on 127.0.0.1. Connections are taken only by
// Accept: until then a client's connect succeeds and the client waits in
// the backlog, as for a server that never answers. May be used from one
// thread at a time (a test's service thread, say); closes on destruction.
class LoopbackListener {
 public:
  // Binds and listens; port() is 0 when that failed.
  LoopbackListener();

  int port() const { return port_; }
  // The listening socket, for a service thread that polls it beside
  // others (-1 once closed).
  int fd() const { return fd_.get(); }

  // The next connection, waiting at most `wait` for one; none (-1) when
  // none came or the listener is closed.
  Fd Accept(std::chrono::milliseconds wait);

  // The connections the kernel has completed and holds for Accept, and the
  // most it holds beyond which it drops a client's handshake: the client's
  // connect then waits. None once closed. It only reads the socket's state,
  // so it may be asked beside the thread that uses the listener.
  struct Queue {
    unsigned queued = 0;
    unsigned limit = 0;
  };
  std::optional<Queue> AcceptQueue() const;

  // Stops listening: later connects to the port are refused.
  void Close() { fd_.Close(); }

 private:
  Fd fd_;
  int port_ = 0;
};

// Fills the backlog of `listener`, which takes no connection meanwhile:
// connects until the kernel holds all it will (AcceptQueue), each connect
// waited for until the kernel holds it. The connections it holds are
// returned, and a later connect to the port is not completed (its
// handshake goes unanswered, as on a host that is down) until the listener
// takes one. Empty when that could not be done.
std::vector<Fd> FillBacklog(const LoopbackListener& listener);

// A socket connected to 127.0.0.1:`port`, non-blocking; none (-1) when
// the connect is refused. A loopback connect ends at once either way, but
// on a full backlog (FillBacklog).
Fd ConnectLoopback(int port);

// A non-blocking socket whose connect to 127.0.0.1:`port` has begun and
// may still go on; none (-1) when it could not begin.
Fd StartConnect(int port);

// A loopback port on which nothing listens: one the system handed out
// for a moment and took back, so a connect to it is refused.
int ClosedPort();

}  // namespace testsupport
