#pragma once
// Encrypted transport for the connections of the pool, as the connection
// string's "tls" parameter asks (see TlsMode).
//
// The connector of this platform (MariaDB Connector/C 3.3) encrypts a
// session whenever any TLS option is set and the server offers it, but
// insists on encryption only when it also verifies the certificate: asked
// to encrypt without verifying, it carries on in plain text with a server
// that offers none. So a mode that requires encryption is checked again
// once the session is open (RequireTls), and a plain session is refused
// before any statement runs on it.

#include <mysql.h>

#include "lib/core/error.h"
#include "lib/mysql/dsn.h"

namespace mysql {

// Sets the connector's TLS options for `cfg.tls` on `conn`, which is made
// (mysql_init) but not connected yet. kVerify checks the certificate
// against the trusted roots the connector's TLS library finds by default
// (on Debian /etc/ssl/certs, or the files SSL_CERT_FILE and SSL_CERT_DIR
// name) and checks that it was issued for the host of the connection string.
void ApplyTls(MYSQL* conn, const Config& cfg);

// On a connected `conn`: fails when `cfg.tls` requires encryption and the
// session is not encrypted, with "Error 2026 (HY000): TLS/SSL error: SSL is
// required, but the server does not support it". The caller closes `conn`.
core::Status RequireTls(MYSQL* conn, const Config& cfg);

// Empties this thread's queue of the TLS library's errors. A TLS login
// that failed leaves its errors there, and the connector reads the queue to
// tell how a later TLS read or write of the same thread went, on any
// connection: a stale error would fail that call. For a thread that goes
// on after a failed login.
void ForgetTlsErrors();

}  // namespace mysql
