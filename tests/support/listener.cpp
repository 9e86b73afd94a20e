/*
 * Makes IPv4 TCP sockets on the loopback address, for both the listening and the connecting side.
 * Failure shows in the value returned: port 0, an empty Fd or an empty vector.
 */
#include "tests/support/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace testsupport {

LoopbackListener::LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address still has port 0, so bind() picks a free one and getsockname() writes it back.
  // `port_` is set only if each step worked.
  if (fd_.get() >= 0 && ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::listen(fd_.get(), 4) == 0 && ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

Fd LoopbackListener::Accept(std::chrono::milliseconds wait) {
  if (fd_.get() < 0) return Fd();
  pollfd p{fd_.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return Fd();
  return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

std::vector<Fd> FillBacklog(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<Fd> held;
  // Connects until one is left waiting; a backlog of 4 holds 5.
  for (int tries = 0; port != 0 && tries < 64; ++tries) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) break;
    // The socket does not block, so a handshake still under way is reported as EINPROGRESS.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) break;
    pollfd p{fd.get(), POLLOUT, 0};
    // No event within 200 ms means that the handshake got no reply: the backlog is full.
    const bool completed = ::poll(&p, 1, 200) == 1;
    held.push_back(std::move(fd));
    if (!completed) return held;
  }
  return {};
}

Fd ConnectLoopback(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Connected while the socket still blocks, so the outcome is known here; O_NONBLOCK is set only
  // afterwards.
  if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fd();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

int ClosedPort() {
  LoopbackListener listener;
  // The number is read before the listener's destructor closes the socket.
  return listener.port();
}

}  // namespace testsupport
