#pragma once
// A relay on 127.0.0.1 in front of a real server, over a slow link from
// the client: what a client sends reaches the server only a while after it
// was sent (the delay of its connection), in the order sent, its close
// last; what the server sends comes through at once. As on a congested or
// distant link, a client that sent a statement and then shut its socket
// has not taken the statement back: it reaches the server, and only then
// the close.
//
// One service thread relays every connection. A SlowLink is safe to use
// from any thread; the server must outlive it. Destroying it stops the
// thread and closes every connection. Neither copied nor moved.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fd.h"
#include "tests/support/listener.h"

namespace testsupport {

class SlowLink {
 public:
  // Starts relaying connections to 127.0.0.1:`server_port`, the n-th
  // accepted (from 0) with the delay `delays[n]`, those past the end of
  // `delays` with its last (none, if it is empty). port() is 0 when it
  // could not start.
  SlowLink(std::string server_port, std::vector<std::chrono::milliseconds> delays);
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;
  ~SlowLink();

  // The port clients connect to, 0 when the relay could not start.
  int port() const;

  // The bytes clients have sent that have not reached the server yet: a
  // test waits for 0 to know that everything sent so far has arrived.
  std::size_t in_flight() const { return in_flight_.load(); }

 private:
  struct Link;

  void Serve();

  const int server_port_;
  const std::vector<std::chrono::milliseconds> delays_;
  LoopbackListener listener_;
  Fd wake_;  // an eventfd the destructor makes readable: the thread ends
  std::atomic<std::size_t> in_flight_{0};
  std::thread thread_;  // last: started once the rest is set up
};

}  // namespace testsupport
