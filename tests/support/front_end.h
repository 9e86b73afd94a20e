#pragma once
// A TCP front end on 127.0.0.1 over one or more real servers, as a
// round-robin balancer in front of a cluster: the n-th connection accepted
// goes to server n mod count, and bytes are relayed both ways as they
// come, closes included. A test can also make the network go silent for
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
  // Starts relaying to 127.0.0.1 at each of `server_ports` in turn. port()
  // is 0 when it could not start.
  explicit FrontEnd(const std::vector<std::string>& server_ports);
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

  std::vector<int> server_ports_;
  LoopbackListener listener_;
  Fd wake_;                      // an eventfd: a request came, or the destructor ends the thread
  std::atomic<int> request_{0};  // 0 none, 1 Hold, 2 Cut, 3 stop; set back to 0 once done
  std::atomic<int> accepted_{0};
  std::thread thread_;  // last: started once the rest is set up
};

}  // namespace testsupport
