// The login of a mode that requires TLS ("skip-verify", "true") against a
// stand-in server on the loopback that sends what a case says, in pieces:
// the greeting of the shared server (KORRIN_TEST_MYSQL_PORT, which offers
// no TLS), that greeting with CLIENT_SSL set, or something else. Each
// piece goes once the login waits for the rest, having taken in what came
// before, and the stand-in records what the login sent.
#include "lib/mysql/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <mysql.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "lib/mysql/dsn.h"
#include "lib/mysql/tls.h"
#include "tests/support/fd.h"
#include "tests/support/listener.h"
#include "tests/support/mysql_server.h"
#include "tests/support/wait.h"

namespace mysql {
namespace {

using ::testing::StartsWith;
using testsupport::kPatience;

constexpr char kPassword[] = "greeting-secret";

// What came on `fd` until `enough` bytes had come (or more, as they came)
// or its end; each wait for more lasts at most kPatience.
std::string ReadUpTo(int fd, size_t enough) {
  std::string got;
  char buf[4096];
  while (got.size() < enough) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The greeting packet the shared server sends; "" when it sent none.
std::string ServerGreeting() {
  const testsupport::Fd fd = testsupport::ConnectLoopback(std::stoi(testsupport::ServerPort()));
  if (fd.get() < 0) return "";
  std::string greeting = ReadUpTo(fd.get(), 4);
  if (greeting.size() < 4) return "";
  const size_t length = static_cast<uint8_t>(greeting[0]) | static_cast<uint8_t>(greeting[1]) << 8 |
                        static_cast<uint8_t>(greeting[2]) << 16;
  if (greeting.size() < 4 + length) greeting += ReadUpTo(fd.get(), 4 + length - greeting.size());
  return greeting.size() == 4 + length ? greeting : "";
}

// Where the lower capability flags of `greeting` begin: after the header,
// the protocol version, the server's version and its NUL, the connection
// id, the scramble and a filler.
size_t FlagsAt(const std::string& greeting) { return greeting.find('\0', 5) + 1 + 4 + 8 + 1; }

// `greeting` with CLIENT_SSL (0x0800 of the flags) set or cleared.
std::string OfferingTls(std::string greeting, bool tls) {
  char& high = greeting[FlagsAt(greeting) + 1];
  high = static_cast<char>(tls ? high | 0x08 : high & ~0x08);
  return greeting;
}

// The bytes written to `fd` that its peer has not yet taken in.
int Unsent(int fd) {
  int bytes = -1;
  return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// What the stand-in sends: `bytes`, cut before each offset of `cuts`; then
// it shuts its side (`close`) or wakes the login up by its wake-up
// descriptor (`wake`), or else waits.
struct Start {
  std::string bytes;
  std::vector<size_t> cuts = {};
  bool close = false;
  bool wake = false;
};

// What the login sent (the first `enough` bytes, or all until it closed)
// and how it ended: "" when it logged in.
struct Outcome {
  std::string sent;
  std::string error;
  bool woken = false;
};

Outcome LoginTo(const Start& start, const std::string& params, size_t enough = 1) {
  Outcome out;
  testsupport::LoopbackListener listener;
  auto config = ParseDSN(std::string("root:") + kPassword + "@tcp(127.0.0.1:" + std::to_string(listener.port()) +
                         ")/?" + params);
  const testsupport::Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (listener.port() == 0 || !config || wake.get() < 0) {
    ADD_FAILURE() << "no stand-in";
    return out;
  }
  std::promise<pid_t> thread;
  auto login = std::async(std::launch::async, [&] {
    thread.set_value(testsupport::ThisThread());
    // As the pool bounds its logins.
    return Login(*config, {.read = config->read_timeout, .write = config->write_timeout, .wake = wake.get()});
  });
  const pid_t tid = thread.get_future().get();
  testsupport::Fd server = listener.Accept(kPatience);
  listener.Close();
  if (server.get() < 0) {
    ADD_FAILURE() << "the login never came";
  } else {
    // All that was sent has come, and the login sleeps (it has taken it in,
    // or was not woken by it) or has ended (the rest goes nowhere).
    const auto waits = [&] {
      return Unsent(server.get()) == 0 &&
             (testsupport::ThreadPolls(tid) || login.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    };
    std::vector<size_t> ends = start.cuts;
    ends.push_back(start.bytes.size());
    size_t from = 0;
    for (const size_t end : ends) {
      if (!testsupport::WaitFor(waits)) {
        ADD_FAILURE() << "the login did not wait for the greeting's bytes from " << from;
        break;
      }
      if (end > from) ::send(server.get(), start.bytes.data() + from, end - from, MSG_NOSIGNAL);
      from = end;
    }
    if (start.close) ::shutdown(server.get(), SHUT_WR);
    if (start.wake) {
      EXPECT_TRUE(testsupport::WaitFor(waits)) << "the login did not wait for the rest";
      const uint64_t one = 1;
      EXPECT_EQ(::write(wake.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    out.sent = ReadUpTo(server.get(), enough);
    // A login that waits for an answer to what it sent fails here.
    server.Close();
  }
  auto conn = login.get();
  if (conn) {
    mysql_close(*conn);
  } else {
    out.error = conn.error().error.message();
    out.woken = conn.error().woken;
  }
  return out;
}

class LoginGreeting : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::ServerPort().empty()) GTEST_SKIP() << testsupport::kNoServer;
    greeting_ = ServerGreeting();
    ASSERT_NE(greeting_, "") << "the server sent no greeting";
    ASSERT_EQ(OfferingTls(greeting_, false), greeting_) << "the shared server offers TLS";
    flags_ = FlagsAt(greeting_);
  }

  // `greeting_`'s packet cut short before `end`, its length saying so.
  std::string Truncated(size_t end) const {
    std::string packet = greeting_.substr(0, end);
    packet[0] = static_cast<char>(end - 4);
    packet[1] = packet[2] = 0;
    return packet;
  }

  std::string greeting_;
  size_t flags_ = 0;
};

// A greeting that does not offer TLS, whole or in pieces, or one the
// connector would read as offering none, ends a login that requires TLS
// with nothing sent.
TEST_F(LoginGreeting, AServerThatOffersNoTlsIsRefusedWithNothingSent) {
  const struct {
    std::string name;
    Start start;
  } cases[] = {
      {"whole", {greeting_}},
      {"cut inside the header", {greeting_, {2}}},
      {"the header, then the rest", {greeting_, {4}}},
      {"cut inside the version", {greeting_, {10}}},
      {"cut before the flags", {greeting_, {flags_}}},
      {"cut inside the flags", {greeting_, {flags_ + 1}}},
      {"in many pieces", {greeting_, {1, 3, 4, 5, 6, flags_ - 1, flags_ + 1}}},
      {"a packet that ends before the flags", {Truncated(flags_)}},
      {"a packet that ends inside the flags", {Truncated(flags_ + 1), {flags_}}},
      {"a version without its NUL", {Truncated(10)}},
  };
  for (const std::string mode : {"skip-verify", "true"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(mode + ", " + c.name);
      const Outcome out = LoginTo(c.start, "tls=" + mode);
      EXPECT_EQ(out.sent, "");
      EXPECT_EQ(out.error, NoTlsError().message());
    }
  }
}

// A greeting that offers TLS, whole or in pieces, is answered with the
// request to switch to TLS (a packet of 32 bytes, the second of the
// session): the login goes on into the handshake.
TEST_F(LoginGreeting, AGreetingThatOffersTlsIsAnswered) {
  const std::string greeting = OfferingTls(greeting_, true);
  for (const std::vector<size_t>& cuts : {std::vector<size_t>{}, {4}, {flags_ + 1}}) {
    for (const std::string mode : {"skip-verify", "true"}) {
      SCOPED_TRACE(mode + ", " + std::to_string(cuts.size()) + " cuts");
      const Outcome out = LoginTo({greeting, cuts}, "tls=" + mode, 4);
      EXPECT_EQ(out.sent.substr(0, 4), std::string("\x20\x00\x00\x01", 4));
      EXPECT_NE(out.error, NoTlsError().message());
    }
  }
}

// What is no greeting (an error packet, another protocol, the server's
// close) is left to the connector, which refuses it as without the check
// and sends nothing.
TEST_F(LoginGreeting, WhatIsNoGreetingIsLeftToTheConnector) {
  const std::string lost = "Error 2013 (HY000): Lost connection to server at 'handshake: reading initial communication packet'";
  std::string other_protocol = greeting_;
  other_protocol[4] = 9;
  const struct {
    std::string name;
    Start start;
    std::string error;  // the start of the error
  } cases[] = {
      {"an error packet", {std::string("\x17\x00\x00\x00\xff\x10\x04", 7) + "Too many connections", {5}},
       "Error 2002 (HY000): Received error packet before completion of TLS handshake. The authenticity of the "
       "following error cannot be verified: 1040 - Too many connections"},
      {"protocol version 9", {other_protocol, {4}},
       "Error 2007 (00000): Protocol mismatch. Server Version = 9 Client Version = 10"},
      {"a close", {"", {}, true}, lost},
      {"a close inside the greeting", {greeting_.substr(0, flags_), {10}, true}, lost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = LoginTo(c.start, "tls=skip-verify");
    EXPECT_EQ(out.sent, "");
    EXPECT_THAT(out.error, StartsWith(c.error));
  }
}

// While the greeting is waited for, a bound of the login or its wake-up
// descriptor ends the wait as any of its reads: the time-out as the
// connector's, the wake-up as ErrWoken().
TEST_F(LoginGreeting, ABoundOrTheWakeUpEndsTheWaitForTheGreeting) {
  const std::string timed_out =
      "Error 2013 (HY000): Lost connection to server at 'handshake: reading initial communication packet', system "
      "error: 110";
  const struct {
    std::string name;
    Start start;
    std::string params;
    std::string error;
  } cases[] = {
      {"timeout, nothing", {""}, "timeout=1s", timed_out},
      {"timeout, a part", {greeting_.substr(0, 10), {4}}, "timeout=1s", timed_out},
      {"readTimeout, a part", {greeting_.substr(0, flags_)}, "readTimeout=1s", timed_out},
      {"woken, nothing", {"", {}, false, true}, "", ErrWoken().message()},
      {"woken, a part", {greeting_.substr(0, 10), {4}, false, true}, "", ErrWoken().message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = LoginTo(c.start, "tls=skip-verify" + (c.params.empty() ? "" : "&" + c.params));
    EXPECT_EQ(out.sent, "");
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.woken, c.start.wake);
  }
}

}  // namespace
}  // namespace mysql
