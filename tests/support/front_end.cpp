#include "tests/support/front_end.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

namespace testsupport {
namespace {

// Bytes read from one side at a time.
constexpr size_t kChunk = 16 * 1024;

// A non-blocking socket from 127.0.0.1:`source_port` (0: one the system
// picks), which other sockets may share, connected to `address`:`port`;
// none (-1) when the connect fails. A loopback connect ends at once either
// way. Bound before the connect even without a port, so that the system
// picks one that no socket holds, which no later connect without a bind
// takes either: a front end told to dial from it reaches any server.
Fd Dial(const std::string& address, int port, int source_port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  from.sin_port = htons(static_cast<uint16_t>(source_port));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (fd.get() < 0 || ::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return Fd();
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

// One client's connection and its server's. Each side is read only once
// what it sent before has been written on.
struct FrontEnd::Link {
  Fd client;
  Fd server;
  bool held = false;
  bool client_done = false;
  bool server_done = false;
  // Bytes read from the server and not yet taken by the client; `to_server` is the same the other
  // way.
  std::string to_client;
  std::string to_server;

  // A held link lasts until the client closes it or the test cuts it.
  bool Over() const {
    if (held) return client_done;
    // A side's end counts only once its last bytes are delivered or the receiver is gone: if a
    // client closes with 40 bytes still in `to_server`, the link stays until they are sent.
    return (client_done && (to_server.empty() || server.get() < 0)) ||
           (server_done && (to_client.empty() || client.get() < 0));
  }
};

FrontEnd::FrontEnd(const std::vector<std::string>& servers, int source_port)
    : source_port_(source_port), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  for (const std::string& server : servers) {
    const size_t colon = server.rfind(':');
    servers_.push_back({colon == std::string::npos ? "127.0.0.1" : server.substr(0, colon),
                        static_cast<int>(std::strtol(server.c_str() + (colon == std::string::npos ? 0 : colon + 1), nullptr, 10))});
  }
  if (listener_.port() == 0 || wake_.get() < 0 || servers_.empty()) {
    listener_.Close();
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

FrontEnd::~FrontEnd() {
  if (!thread_.joinable()) return;
  request_.store(3);
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

// The listener keeps its port number after Close(), so the thread is what tells whether the start
// worked.
int FrontEnd::port() const { return thread_.joinable() ? listener_.port() : 0; }

void FrontEnd::Hold() { Ask(1); }
void FrontEnd::Cut() { Ask(2); }

void FrontEnd::Ask(int request) {
  if (!thread_.joinable()) return;
  // Stored before the write, so that the woken thread finds the request. The 0 awaited below is
  // set after the work, so its effect is in place on return.
  request_.store(request);
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  while (request_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FrontEnd::Serve() {
  std::vector<std::unique_ptr<Link>> links;
  std::vector<pollfd> polls;
  char buf[kChunk];
  for (;;) {
    // [0] the wake-up, [1] the listener, then each link's client and server.
    polls.assign({{wake_.get(), POLLIN, 0}, {listener_.fd(), POLLIN, 0}});
    for (const auto& link : links) {
      short client = 0, server = 0;
      if (!link->client_done && (link->held || link->to_server.empty())) client |= POLLIN;
      if (!link->held && !link->to_client.empty()) client |= POLLOUT;
      if (!link->server_done && (link->held || link->to_client.empty())) server |= POLLIN;
      if (!link->held && !link->to_server.empty()) server |= POLLOUT;
      polls.push_back({link->client.get(), client, 0});
      polls.push_back({link->server.get(), server, 0});
    }
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polls[0].revents != 0) {
      uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
      switch (request_.load()) {
        case 1:
          for (auto& link : links) link->held = true;
          break;
        case 2:
          std::erase_if(links, [](const auto& link) { return link->held; });
          break;
        case 3:
          return;
        default:
          break;
      }
      request_.store(0);
      continue;
    }

    for (size_t i = 0; i < links.size(); ++i) {
      Link& link = *links[i];
      const short client = polls[2 + 2 * i].revents;
      const short server = polls[3 + 2 * i].revents;
      // What one side sent goes on to the other, unless the link is held;
      // a side that ended is closed here too, so that poll() no longer
      // reports its hang-up.
      for (auto [from, to, events, done] : {std::tuple{&link.client, &link.to_server, client, &link.client_done},
                                            std::tuple{&link.server, &link.to_client, server, &link.server_done}}) {
        if (!(events & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(from->get(), buf, kChunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          *done = true;
          from->Close();
        } else if (n > 0 && !link.held) {
          to->append(buf, static_cast<size_t>(n));
        }
      }
      for (auto [fd, pending, events, done] : {std::tuple{link.client.get(), &link.to_client, client, &link.client_done},
                                               std::tuple{link.server.get(), &link.to_server, server, &link.server_done}}) {
        if (fd < 0 || !(events & POLLOUT)) continue;
        const ssize_t n = ::send(fd, pending->data(), pending->size(), MSG_NOSIGNAL);
        if (n >= 0) {
          pending->erase(0, static_cast<size_t>(n));
        } else if (errno != EAGAIN && errno != EINTR) {
          *done = true;
        }
      }
    }
    std::erase_if(links, [](const auto& link) { return link->Over(); });

    if (polls[1].revents != 0) {
      auto link = std::make_unique<Link>();
      link->client = listener_.Accept(std::chrono::milliseconds(0));
      if (link->client.get() < 0) continue;
      ::fcntl(link->client.get(), F_SETFL, ::fcntl(link->client.get(), F_GETFL) | O_NONBLOCK);
      const int n = accepted_++;
      const Endpoint& to = servers_[static_cast<size_t>(n) % servers_.size()];
      link->server = Dial(to.address, to.port, source_port_);
      if (link->server.get() < 0) continue;  // refused: the client sees its connection closed
      links.push_back(std::move(link));
    }
  }
}

}  // namespace testsupport
