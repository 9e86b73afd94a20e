#pragma once
// A relay on 127.0.0.1 in front of a real server, for tests of clients
// whose login stalls at a given step. The first few connections go through
// whole; every later one gets only the server's first few turns, and then
// nothing more of what the server sends, its close included: the client is
// left waiting at that step, as on a server that hangs there, while what
// the client sends still goes on to the server (while it is connected: a
// server ends an unfinished login after its connect_timeout).
//
// A turn of the server is what it sends after the client last spoke (the
// first bytes of a connection are turn 1). Over a MariaDB login:
//   turns  plain                          TLS
//   0      after accept, nothing          after accept, nothing
//   1      the greeting; the login's      the greeting; the ServerHello
//          answer held                    flight held
//   2      -                              the TLS handshake; the login's
//                                         answer (and session tickets) held
// With 0 turns the relay does not even connect to the server. A client
// that speaks twice with no byte of the server in between (the request for
// TLS and the ClientHello) takes one turn.
//
// One service thread relays every connection. A LoginRelay is safe to use
// from any thread; the server must outlive it. Destroying it stops the
// thread and closes every connection, so a client blocked on one sees the
// close. Neither copied nor moved.

#include <atomic>
#include <string>
#include <thread>

#include "lib/core/mutex.h"
#include "tests/support/fd.h"
#include "tests/support/listener.h"

namespace testsupport {

class LoginRelay {
 public:
  // Starts relaying connections to 127.0.0.1:`server_port`: the first
  // `pass` whole, each later one up to the server's `turns`-th turn. port()
  // is 0 when it could not start.
  LoginRelay(std::string server_port, int pass, int turns);
  LoginRelay(const LoginRelay&) = delete;
  LoginRelay& operator=(const LoginRelay&) = delete;
  ~LoginRelay();

  // The port clients connect to, 0 when the relay could not start.
  int port() const;
  // The socket clients connect to, for what the kernel holds of them
  // (AcceptQueue, FillBacklog).
  const LoopbackListener& listener() const { return listener_; }

  // The connections open now and held at their stop point: with 0 turns
  // the ones accepted, otherwise the ones whose server has sent bytes of
  // its first held turn. A test waits for this to reach the number of
  // logins it means to stall.
  int held() const { return held_.load(); }
  // The connections held so far that their client has since closed (a
  // login given up by its time-out, say). A test waits for this to reach
  // the number of held logins it means to see fail.
  int given_up() const { return given_up_.load(); }
  // The bytes clients have sent through the relay so far, over all its
  // connections (what it took in from them, passed on or dropped).
  long client_bytes() const { return client_bytes_.load(); }

  // While held, the relay takes no new connection: clients wait in the
  // listener's backlog and, once that is full, in their connect. Returns
  // once the relay's thread has taken the change: from then on it takes
  // none (or takes them again).
  void HoldAccepts(bool hold);

  // The most connections relayed at once; further clients wait in the
  // listener's backlog until one closes.
  static constexpr int kMaxConnections = 32;

 private:
  struct Link;  // one client's connection and the server's

  void Serve();

  const int server_port_;
  const int pass_;
  const int turns_;
  LoopbackListener listener_;
  Fd wake_;  // an eventfd the destructor makes readable: the thread ends
  Fd nudge_;  // an eventfd HoldAccepts makes readable: the thread looks again
  std::atomic<int> held_{0};
  std::atomic<int> given_up_{0};
  std::atomic<long> client_bytes_{0};
  core::Mutex mu_;
  core::CondVar taken_;  // signalled when the thread takes accepts_held_
  bool accepts_held_ GUARDED_BY(mu_) = false;        // as asked
  bool accepts_held_taken_ GUARDED_BY(mu_) = false;  // as the thread acts on it
  bool serving_ GUARDED_BY(mu_) = true;               // until the thread ends
  std::thread thread_;  // last: started once the rest is set up
};

}  // namespace testsupport
