#include "tests/support/login_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace testsupport {
namespace {

// Bytes relayed one way and not yet written, at most: a side is read only
// once what it sent before has gone on.
constexpr size_t kChunk = 16 * 1024;

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what `fd` has into `buf`: the bytes read, 0 at its end or on an
// error, -1 when nothing is there after all.
ssize_t ReadSome(int fd, char* buf) {
  const ssize_t n = ::recv(fd, buf, kChunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -1;
  return n < 0 ? 0 : n;
}

// Writes what it can of `pending` to `fd` and drops that from it; false on
// an error (the peer is gone).
bool WriteSome(int fd, std::string& pending) {
  const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  pending.erase(0, static_cast<size_t>(n));
  return true;
}

}  // namespace

struct LoginRelay::Link {
  Fd client;
  Fd server;             // none when held before the server was reached (0 turns) or after it closed
  bool passing = false;  // relays everything, for as long as it lasts
  int turn = 0;          // the server's turns begun
  bool client_spoke = true;  // since the server's last bytes; so its first bytes begin turn 1
  bool held = false;         // at its stop point: the server's bytes are dropped from here on
  bool client_done = false;  // the client closed: the link ends once to_server is written
  bool server_done = false;  // the server closed: unless held, the link ends once to_client is written
  std::string to_client;
  std::string to_server;

  // Takes a held link's server's close (it may end an unfinished login by
  // a time-out of its own): the client goes on waiting, and what it sends
  // from then on is dropped.
  static void DropServer(Link& link) {
    link.server.Close();
    link.to_server.clear();
  }

  // A held link lasts until the client closes it.
  bool Over() const {
    return (client_done && (to_server.empty() || server.get() < 0)) || (server_done && to_client.empty() && !held);
  }
};

LoginRelay::LoginRelay(std::string server_port, int pass, int turns)
    : server_port_(static_cast<int>(std::strtol(server_port.c_str(), nullptr, 10))),
      pass_(pass),
      turns_(turns),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      nudge_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (listener_.port() == 0 || wake_.get() < 0 || nudge_.get() < 0 || server_port_ <= 0) {
    listener_.Close();
    return;
  }
  thread_ = std::thread([this] {
    Serve();
    core::MutexLock lock(mu_);
    serving_ = false;
    taken_.SignalAll();
  });
}

LoginRelay::~LoginRelay() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void LoginRelay::HoldAccepts(bool hold) {
  if (!thread_.joinable()) return;
  core::MutexLock lock(mu_);
  accepts_held_ = hold;
  const uint64_t one = 1;
  (void)!::write(nudge_.get(), &one, sizeof one);
  while (serving_ && accepts_held_taken_ != hold) taken_.Wait(mu_);
}

int LoginRelay::port() const { return thread_.joinable() ? listener_.port() : 0; }

void LoginRelay::Serve() {
  std::vector<std::unique_ptr<Link>> links;  // closed, each of them, when the thread ends
  int accepted = 0;
  std::vector<pollfd> polls;
  char buf[kChunk];
  for (;;) {
    // [0] the wake-up, [1] the listener, [2] the nudge, then each link's
    // client and server. Whether accepts are held is taken once a turn,
    // so none is accepted in a turn after HoldAccepts(true) has returned.
    bool holding_accepts;
    {
      core::MutexLock lock(mu_);
      holding_accepts = accepts_held_taken_ = accepts_held_;
    }
    taken_.SignalAll();
    const bool accepting = !holding_accepts && static_cast<int>(links.size()) < kMaxConnections;
    polls.assign({{wake_.get(), POLLIN, 0}, {accepting ? listener_.fd() : -1, POLLIN, 0}, {nudge_.get(), POLLIN, 0}});
    for (const auto& link : links) {
      short client = 0, server = 0;
      if (!link->client_done && link->to_server.empty()) client |= POLLIN;
      if (!link->to_client.empty()) client |= POLLOUT;
      // Once held, the server's bytes are still taken, and dropped.
      if (!link->server_done && (link->held || link->to_client.empty())) server |= POLLIN;
      if (!link->to_server.empty()) server |= POLLOUT;
      polls.push_back({link->client.get(), client, 0});
      polls.push_back({link->server.get(), server, 0});
    }
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polls[0].revents != 0) return;
    if (polls[2].revents != 0) {
      uint64_t count = 0;
      (void)!::read(nudge_.get(), &count, sizeof count);
    }

    for (size_t i = 0; i < links.size(); ++i) {
      Link& link = *links[i];
      const short client = polls[3 + 2 * i].revents;
      const short server = polls[4 + 2 * i].revents;
      if (client & (POLLIN | POLLHUP | POLLERR)) {
        if (const ssize_t n = ReadSome(link.client.get(), buf); n == 0) {
          link.client_done = true;
        } else if (n > 0) {
          client_bytes_ += n;
          link.client_spoke = true;
          if (link.server.get() >= 0) link.to_server.append(buf, static_cast<size_t>(n));
        }
      }
      if ((client & POLLOUT) && !WriteSome(link.client.get(), link.to_client)) link.client_done = true;
      if (server & (POLLIN | POLLHUP | POLLERR)) {
        if (const ssize_t n = ReadSome(link.server.get(), buf); n == 0) {
          link.server_done = true;
          if (link.held) Link::DropServer(link);
        } else if (n > 0 && !link.held) {
          if (!link.passing && link.client_spoke) {
            link.client_spoke = false;
            if (++link.turn > turns_) {
              link.held = true;
              ++held_;
            }
          }
          if (!link.held) link.to_client.append(buf, static_cast<size_t>(n));
        }
      }
      if (link.server.get() >= 0 && (server & POLLOUT) && !WriteSome(link.server.get(), link.to_server)) {
        link.server_done = true;
        if (link.held) Link::DropServer(link);
      }
    }
    for (auto it = links.begin(); it != links.end();) {
      if ((*it)->Over()) {
        // A held link is over only once its client has closed it.
        if ((*it)->held) {
          --held_;
          ++given_up_;
        }
        it = links.erase(it);
      } else {
        ++it;
      }
    }

    if (polls[1].revents != 0) {
      auto link = std::make_unique<Link>();
      link->client = listener_.Accept(std::chrono::milliseconds(0));
      if (link->client.get() < 0) continue;
      SetNonBlocking(link->client.get());
      link->passing = accepted++ < pass_;
      if (!link->passing && turns_ == 0) {
        link->held = true;
        ++held_;
      } else {
        link->server = ConnectLoopback(server_port_);
        if (link->server.get() < 0) continue;  // refused: the client sees its connection closed
      }
      links.push_back(std::move(link));
    }
  }
}

}  // namespace testsupport
