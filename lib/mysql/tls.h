#pragma once
// Encrypted transport for the connections of the pool, as the connection
// string's "tls" parameter asks (see TlsMode).
//
// The connector of this platform (MariaDB Connector/C 3.3) encrypts a
// session whenever any TLS option is set and the server offers it, but
// insists on encryption before the login only when it also verifies the
// certificate: asked to encrypt without verifying, it answers a server that
// offers none with the login in plain text (for an account the server has
// not cached, under caching_sha2_password, the password as typed). So where
// a mode requires encryption, the server's greeting is read here first
// (ReadTlsOffer), before the connector answers it, and a server that does
// not offer TLS is refused with nothing sent; the session is checked again
// once it is open (RequireTls).

#include <mysql.h>

#include <cstddef>
#include <string_view>

#include "lib/core/error.h"
#include "lib/mysql/dsn.h"

namespace mysql {

// Sets the connector's TLS options for `cfg.tls` on `conn`, which is made
// (mysql_init) but not connected yet. kVerify checks the certificate
// against the trusted roots the connector's TLS library finds by default
// (on Debian /etc/ssl/certs, or the files SSL_CERT_FILE and SSL_CERT_DIR
// name) and checks that it was issued for the host of the connection string.
void ApplyTls(MYSQL* conn, const Config& cfg);

// Whether `cfg.tls` requires encryption ("true", "skip-verify"): the
// server's greeting must offer TLS before the connector answers it.
bool RequiresTls(const Config& cfg);

// The refusal of a server that does not offer TLS to a mode that requires
// it: "Error 2026 (HY000): TLS/SSL error: SSL is required, but the server
// does not support it".
core::Error NoTlsError();

// What the bytes a server has sent first on a connection, `start` (as many
// as have come, not read by anyone yet), show of its greeting's offer of
// TLS. The greeting is a packet (a 3-byte little-endian length, a sequence
// number), whose payload begins with the protocol version (10), the
// server's version (NUL-terminated), a 4-byte connection id, 8 bytes of
// scramble, a filler byte and the lower 2 bytes of the capability flags,
// where CLIENT_SSL (0x0800) offers TLS.
//   kMore:       `need` bytes of the start are needed to tell more (always
//                more than `start` holds, at most kTlsOfferWindow)
//   kTls:        the greeting offers TLS
//   kNone:       the greeting does not: its flags lack CLIENT_SSL, or the
//                packet ends before them (the connector would read such a
//                greeting and log in plain), or they lie beyond the first
//                kTlsOfferWindow bytes
//   kNoGreeting: an error packet (0xff), an empty packet or another
//                protocol version instead, which the connector refuses
//                itself without answering
struct TlsOffer {
  enum Kind { kMore, kTls, kNone, kNoGreeting };
  Kind kind;
  size_t need = 0;
};
inline constexpr size_t kTlsOfferWindow = 4096;
TlsOffer ReadTlsOffer(std::string_view start);

// On a connected `conn`: fails with NoTlsError() when `cfg.tls` requires
// encryption and the session is not encrypted. The caller closes `conn`.
core::Status RequireTls(MYSQL* conn, const Config& cfg);

// Empties this thread's queue of the TLS library's errors. A TLS login
// that failed leaves its errors there, and the connector reads the queue to
// tell how a later TLS read or write of the same thread went, on any
// connection: a stale error would fail that call. For a thread that goes
// on after a failed login.
void ForgetTlsErrors();

}  // namespace mysql
