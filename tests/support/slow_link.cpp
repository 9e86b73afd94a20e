#include "tests/support/slow_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from one side at a time.
constexpr size_t kChunk = 16 * 1024;

}  // namespace

// One client's connection and its server's.
struct SlowLink::Link {
  Fd client;
  Fd server;
  std::chrono::milliseconds delay{0};
  // What the client sent, each part with the time it is due at the server.
  std::deque<std::pair<Clock::time_point, std::string>> on_the_way;
  std::string to_server;  // due, and not yet written
  std::string to_client;
  // When the client's close is due at the server, once it came.
  std::optional<Clock::time_point> close_due;
  bool server_shut = false;  // the client's close passed on
  bool server_done = false;  // the server closed

  // The bytes of the client's not yet at the server.
  size_t InFlight() const {
    size_t n = to_server.size();
    for (const auto& part : on_the_way) n += part.second.size();
    return n;
  }
  // The earliest time something of the client's falls due, if anything
  // waits.
  std::optional<Clock::time_point> NextDue() const {
    if (!on_the_way.empty()) return on_the_way.front().first;
    if (close_due && !server_shut) return close_due;
    return std::nullopt;
  }
  // Over once the server has closed and its last bytes went to the client
  // (or the client is gone too).
  bool Over() const { return server_done && (to_client.empty() || client.get() < 0); }
};

SlowLink::SlowLink(std::string server_port, std::vector<std::chrono::milliseconds> delays)
    : server_port_(static_cast<int>(std::strtol(server_port.c_str(), nullptr, 10))),
      delays_(std::move(delays)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (listener_.port() == 0 || wake_.get() < 0 || server_port_ <= 0) {
    listener_.Close();
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

SlowLink::~SlowLink() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

int SlowLink::port() const { return thread_.joinable() ? listener_.port() : 0; }

void SlowLink::Serve() {
  std::vector<std::unique_ptr<Link>> links;
  std::vector<pollfd> polls;
  size_t accepted = 0;
  char buf[kChunk];
  for (;;) {
    // [0] the wake-up, [1] the listener, then each link's client and
    // server; a side nothing is wanted of is left out, so that poll()
    // does not report its hang-up again and again.
    polls.assign({{wake_.get(), POLLIN, 0}, {listener_.fd(), POLLIN, 0}});
    std::optional<Clock::time_point> next;
    for (const auto& link : links) {
      short client = 0, server = 0;
      if (!link->close_due) client |= POLLIN;
      if (!link->to_client.empty()) client |= POLLOUT;
      if (!link->server_done && link->to_client.empty()) server |= POLLIN;
      if (!link->server_done && !link->to_server.empty()) server |= POLLOUT;
      polls.push_back({client != 0 ? link->client.get() : -1, client, 0});
      polls.push_back({server != 0 ? link->server.get() : -1, server, 0});
      if (const auto due = link->NextDue(); due && (!next || *due < *next)) next = due;
    }
    int wait = -1;
    if (next) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
      wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    if (::poll(polls.data(), polls.size(), wait) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polls[0].revents != 0) return;

    const auto now = Clock::now();
    for (size_t i = 0; i < links.size(); ++i) {
      Link& link = *links[i];
      const short client = polls[2 + 2 * i].revents;
      const short server = polls[3 + 2 * i].revents;
      if (client & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(link.client.get(), buf, kChunk, 0);
        if (n > 0) {
          link.on_the_way.emplace_back(now + link.delay, std::string(buf, static_cast<size_t>(n)));
          in_flight_ += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          link.close_due = now + link.delay;  // after what was sent before it
        }
      }
      if ((client & POLLOUT) && !link.to_client.empty()) {
        const ssize_t n = ::send(link.client.get(), link.to_client.data(), link.to_client.size(), MSG_NOSIGNAL);
        if (n > 0) {
          link.to_client.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          // Gone: its close is passed on as one it sent.
          link.client.Close();
          link.to_client.clear();
          if (!link.close_due) link.close_due = now + link.delay;
        }
      }
      while (!link.on_the_way.empty() && link.on_the_way.front().first <= now) {
        link.to_server += link.on_the_way.front().second;
        link.on_the_way.pop_front();
      }
      if (!link.server_done && !link.to_server.empty()) {
        const ssize_t n = ::send(link.server.get(), link.to_server.data(), link.to_server.size(), MSG_NOSIGNAL);
        if (n > 0) {
          link.to_server.erase(0, static_cast<size_t>(n));
          in_flight_ -= static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          link.server_done = true;
        }
      }
      if (!link.server_done && link.close_due && !link.server_shut && *link.close_due <= now &&
          link.InFlight() == 0) {
        ::shutdown(link.server.get(), SHUT_WR);
        link.server_shut = true;
      }
      if (server & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(link.server.get(), buf, kChunk, 0);
        if (n > 0) {
          if (link.client.get() >= 0) link.to_client.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          link.server_done = true;
        }
      }
      if (link.server_done) {
        // What did not reach the server never will.
        in_flight_ -= link.InFlight();
        link.on_the_way.clear();
        link.to_server.clear();
      }
    }
    std::erase_if(links, [](const auto& link) { return link->Over(); });

    if (polls[1].revents != 0) {
      auto link = std::make_unique<Link>();
      link->client = listener_.Accept(std::chrono::milliseconds(0));
      if (link->client.get() < 0) continue;
      ::fcntl(link->client.get(), F_SETFL, ::fcntl(link->client.get(), F_GETFL) | O_NONBLOCK);
      if (!delays_.empty()) link->delay = delays_[std::min(accepted, delays_.size() - 1)];
      ++accepted;
      link->server = ConnectLoopback(server_port_);
      if (link->server.get() < 0) continue;  // refused: the client sees its connection closed
      links.push_back(std::move(link));
    }
  }
}

}  // namespace testsupport
