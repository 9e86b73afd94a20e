#pragma once
// A TCP front end on 127.0.0.1 over one or more real servers, as a
// round-robin balancer in front of a cluster: the n-th connection accepted
// goes to server n mod count, and bytes are relayed both ways as they
// come, closes included. It dials each server from 127.0.0.1, from a port
// the system picks or one the test names; the sockets allow that port to
// be shared (SO_REUSEADDR), so that sessions on two servers can come from
// one client address and port, as behind front ends that dial each server
// from a port range of its own. A test can also make the network go silent for
// the connections open at a moment (Hold) and later end them (Cut), so
// that a client sees neither what the server sends meanwhile (an error
// before a shutdown, say) nor its close until the test says so.
//
// One service thread relays every connection. A FrontEnd is safe to use
// from any thread; the servers need not outlive it. Destroying it stops the
// thread and closes every connection. Neither copied nor moved.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fd.h"
#include "tests/support/listener.h"

namespace testsupport {

class FrontEnd {
 public:
  // Starts relaying to each of `servers` in turn, each "PORT" (on
  // 127.0.0.1) or "ADDRESS:PORT" (a loopback address), dialled from
  // `source_port` (0: any). port() is 0 when it could not start.
  explicit FrontEnd(const std::vector<std::string>& servers, int source_port = 0);
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;
  ~FrontEnd();

  // The port clients connect to, 0 when the front end could not start.
  int port() const;

  // The connections accepted so far.
  int accepted() const { return accepted_.load(); }

  // From its return on, for every connection open now: what the server
  // sends, its close included, is dropped, and the client is left waiting;
  // what the client sends is dropped too. Later connections are relayed as
  // usual.
  void Hold();
  // Closes the client's side of every connection held: the client sees its
  // connection end, with nothing of the server's before it. Returns once
  // done.
  void Cut();

 private:
  struct Link;

  // Asks the service thread to do `request` (1 Hold, 2 Cut) and waits until
  // it has.
  void Ask(int request);
  void Serve();

  struct Endpoint {
    std::string address;
    int port;
  };
  std::vector<Endpoint> servers_;
  const int source_port_;
  LoopbackListener listener_;
  Fd wake_;                      // an eventfd: a request came, or the destructor ends the thread
  std::atomic<int> request_{0};  // 0 none, 1 Hold, 2 Cut, 3 stop; set back to 0 once done
  std::atomic<int> accepted_{0};
  std::thread thread_;  // last: started once the rest is set up
};

}  // namespace testsupport
