/*
 * Opens loopback TCP sockets and brings a listener's accept queue to the point where further
 * handshakes go unanswered. FillBacklog does this by turns: AcceptQueue reads the kernel's counts,
 * StartConnect adds one client, and the next count must show it. So nothing may accept from that
 * listener meanwhile. Failures come back as an empty Fd, vector or optional, or as port 0.
 */
#include "tests/support/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "tests/support/wait.h"

namespace testsupport {
namespace {

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

}  // namespace

LoopbackListener::LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr = LoopbackAddress(0);
  socklen_t len = sizeof addr;
  if (fd_.get() >= 0 && ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::listen(fd_.get(), 4) == 0 && ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    // Set only once bind, listen and getsockname have all succeeded; getsockname replaces the
    // requested port 0 with the one the kernel picked.
    port_ = ntohs(addr.sin_port);
  }
}

Fd LoopbackListener::Accept(std::chrono::milliseconds wait) {
  if (fd_.get() < 0) return Fd();
  pollfd p{fd_.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return Fd();
  return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

std::optional<LoopbackListener::Queue> LoopbackListener::AcceptQueue() const {
  // A listening socket's TCP_INFO counts its accept queue where a
  // connection's counts its segments.
  tcp_info info{};
  socklen_t len = sizeof info;
  if (fd_.get() < 0 || ::getsockopt(fd_.get(), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
  return Queue{.queued = info.tcpi_unacked, .limit = info.tcpi_sacked};
}

std::vector<Fd> FillBacklog(const LoopbackListener& listener) {
  std::vector<Fd> held;
  for (;;) {
    const auto queue = listener.AcceptQueue();
    // With a limit of 4 the queue is full at 5 connections, so 5 held sockets suffice; a sixth
    // means some left the queue, and the loop gives up.
    if (!queue || held.size() > queue->limit + 1) return {};
    // The kernel drops a handshake once the queue holds more than its limit.
    if (queue->queued > queue->limit) return held;
    Fd fd = StartConnect(listener.port());
    if (fd.get() < 0) return {};
    held.push_back(std::move(fd));
    // Read before the connect began, so a higher count shows that this connection has arrived.
    const unsigned before = queue->queued;
    if (!WaitFor([&] {
          const auto now = listener.AcceptQueue();
          return now && now->queued > before;
        })) {
      return {};
    }
  }
}

Fd ConnectLoopback(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in addr = LoopbackAddress(port);
  if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Fd();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

Fd StartConnect(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const sockaddr_in addr = LoopbackAddress(port);
  if (fd.get() < 0 || (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)) {
    return Fd();
  }
  return fd;
}

// Nothing reserves the port after the return, so callers starting a server on it try again with
// another.
int ClosedPort() {
  LoopbackListener listener;
  return listener.port();
}

}  // namespace testsupport
