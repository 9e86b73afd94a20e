#include "lib/mysql/tls.h"

#include <gtest/gtest.h>

#include <string>

namespace mysql {
namespace {

// A greeting packet: its payload after the header, whose length (or
// `length`, where given) it names.
std::string Packet(const std::string& payload, size_t length = std::string::npos, char sequence = 0) {
  if (length == std::string::npos) length = payload.size();
  return std::string{static_cast<char>(length & 0xff), static_cast<char>(length >> 8 & 0xff),
                     static_cast<char>(length >> 16 & 0xff), sequence} +
         payload;
}

// A greeting's payload up to its lower capability flags, `flags`, and
// what a server sends after them.
std::string Payload(unsigned flags, const std::string& version = "5.5.5-10.11.6-MariaDB") {
  using namespace std::string_literals;
  return "\x0a"s + version + "\0\x04\x00\x00\x00"s + "abcdefgh\0"s +
         std::string{static_cast<char>(flags & 0xff), static_cast<char>(flags >> 8)} + "\x2d\x02\x00\xff\x81"s +
         std::string(10, '\0');
}

constexpr unsigned kTlsFlags = 0xfffe;    // every lower flag but the first, CLIENT_SSL among them
constexpr unsigned kPlainFlags = 0xf7fe;  // the same without CLIENT_SSL, as a server without TLS sends them

// Where the flags end in a greeting of Payload(_, version).
size_t FlagsEnd(const std::string& version = "5.5.5-10.11.6-MariaDB") { return 4 + 1 + version.size() + 1 + 4 + 8 + 1 + 2; }

TEST(ReadTlsOfferTest, AGreetingAsItComes) {
  for (const unsigned flags : {kTlsFlags, kPlainFlags}) {
    const std::string greeting = Packet(Payload(flags));
    SCOPED_TRACE(flags);
    // Each start short of the flags asks for more, never for more than the
    // flags' end, and never for less than it asked before.
    size_t asked = 0;
    for (size_t n = 0; n < FlagsEnd(); ++n) {
      const TlsOffer offer = ReadTlsOffer(std::string_view(greeting).substr(0, n));
      ASSERT_EQ(offer.kind, TlsOffer::kMore) << n;
      EXPECT_GT(offer.need, n);
      EXPECT_LE(offer.need, FlagsEnd()) << n;
      EXPECT_GE(offer.need, asked) << n;
      asked = offer.need;
    }
    for (size_t n = FlagsEnd(); n <= greeting.size(); ++n) {
      EXPECT_EQ(ReadTlsOffer(std::string_view(greeting).substr(0, n)).kind,
                flags == kTlsFlags ? TlsOffer::kTls : TlsOffer::kNone)
          << n;
    }
  }
}

TEST(ReadTlsOfferTest, WhatEachStartShows) {
  const std::string long_version(kTlsOfferWindow, 'v');
  const std::string fitting_version(kTlsOfferWindow - FlagsEnd(""), 'v');
  const struct {
    std::string name;
    std::string start;
    TlsOffer::Kind kind;
    size_t need = 0;
  } cases[] = {
      {"nothing yet", "", TlsOffer::kMore, 4},
      {"part of the header", "\x64\x00", TlsOffer::kMore, 4},
      {"the header alone", Packet("", 100), TlsOffer::kMore, 5},
      // The version may be empty: its NUL, then 15 bytes to the flags' end.
      {"the protocol version alone", Packet("\x0a", 100), TlsOffer::kMore, 4 + 17},
      {"part of the version", Packet("\x0a" "5.5", 100), TlsOffer::kMore, 4 + 4 + 16},
      {"the version whole", Packet(std::string("\x0a" "5.5\0", 5), 100), TlsOffer::kMore, 4 + 4 + 16},
      {"CLIENT_SSL alone", Packet(Payload(0x0800)), TlsOffer::kTls},
      {"every flag but CLIENT_SSL", Packet(Payload(0xf7ff)), TlsOffer::kNone},
      {"no flags at all", Packet(Payload(0)), TlsOffer::kNone},
      {"an empty version", Packet(Payload(kTlsFlags, "")), TlsOffer::kTls},
      // The connector reads past the sequence number; so is it here.
      {"another sequence number", Packet(Payload(kTlsFlags), std::string::npos, 1), TlsOffer::kTls},
      // The flags are in the first packet of a payload of 16 MB and more.
      {"the longest packet", Packet(Payload(kTlsFlags), 0xffffff), TlsOffer::kTls},
      {"flags at the window's end", Packet(Payload(kTlsFlags, fitting_version)), TlsOffer::kTls},

      // What the connector refuses itself, sending nothing.
      {"an error packet", Packet("\xff\x10\x04Too many connections"), TlsOffer::kNoGreeting},
      {"an error packet's first byte", Packet("\xff", 23), TlsOffer::kNoGreeting},
      {"protocol version 9", Packet("\x09" + Payload(kTlsFlags).substr(1)), TlsOffer::kNoGreeting},
      {"an empty packet", Packet(""), TlsOffer::kNoGreeting},

      // The connector would read these and log in plain.
      {"a packet that ends before the flags", Packet(Payload(kTlsFlags).substr(0, FlagsEnd() - 4 - 2)),
       TlsOffer::kNone},
      {"a packet that ends inside the flags", Packet(Payload(kTlsFlags).substr(0, FlagsEnd() - 4 - 1)),
       TlsOffer::kNone},
      // Bytes after the packet are the next one's, not its flags.
      {"flags after the packet's end", Packet(Payload(kTlsFlags), FlagsEnd() - 4 - 2), TlsOffer::kNone},
      {"a version without its NUL", Packet("\x0a" "5.5.5-10.11.6"), TlsOffer::kNone},
      {"the NUL past the packet's end", Packet(Payload(kTlsFlags), 10), TlsOffer::kNone},
      {"flags past the window", Packet(Payload(kTlsFlags, fitting_version + "v")), TlsOffer::kNone},
      {"a version longer than the window", Packet(Payload(kTlsFlags, long_version)).substr(0, kTlsOfferWindow),
       TlsOffer::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TlsOffer offer = ReadTlsOffer(c.start);
    EXPECT_EQ(offer.kind, c.kind);
    if (c.kind == TlsOffer::kMore) {
      EXPECT_EQ(offer.need, c.need);
    }
  }
}

}  // namespace
}  // namespace mysql
