#pragma once
// The connection string of the MySQL client:
//
//   user[:password]@tcp(host:port)/database[?name=value&name=value...]
//
// The user ends at the first ":", the password at the last "@" before
// "tcp(", so a password may hold "@" and ":". The host may be an IPv6
// address in brackets ("[::1]"). Parameters the client does not know are
// rejected, never ignored. No error text made here shows the password: a
// piece of the string it quotes back that holds the password is shown as
// "***", whole.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "lib/secret/secret.h"

namespace mysql {

// How a connection is encrypted ("tls").
enum class TlsMode {
  kOff,         // "false" (the default): plain, as the server takes it
  kPreferred,   // "preferred": encrypted when the server offers it, else plain;
                // the certificate is not checked
  kSkipVerify,  // "skip-verify": always encrypted, the certificate not checked
  kVerify,      // "true": always encrypted, the server's certificate checked
                // against the system's trusted roots and its host name
};

// A parsed connection string.
struct Config {
  std::string user;
  std::string password;
  std::string host;  // without brackets for an IPv6 address
  uint16_t port = 0;
  std::string database;  // empty: no default database
  // "parseTime": DATE, DATETIME and TIMESTAMP columns arrive as points in
  // time (UTC) instead of text.
  bool parse_time = false;
  // "charset": the connection character set; empty means utf8mb4.
  std::string charset;
  // "timeout", "readTimeout", "writeTimeout": zero means none. The connector
  // counts whole seconds, so a fraction is rounded up.
  std::chrono::nanoseconds timeout{0};
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  // "tls": "true", "skip-verify", "preferred" or "false" (also the other
  // spellings "parseTime" takes for true and false).
  TlsMode tls = TlsMode::kOff;
};

// Parses a connection string. Fails with "invalid connection string: ..."
// naming what is wrong (a missing "@tcp(" or ")/", a bad port, a parameter
// without "=", an unknown parameter, a bad parameter value).
core::Result<Config> ParseDSN(std::string_view dsn);

using ByteRange = secret::ByteRange;

// Where the password sits inside `dsn`, found by the same rule as ParseDSN
// (also for a string ParseDSN would reject, as long as it has a user part
// with ":" before an "@"), so that a caller can blank it in place. None when
// there is no password or it is empty.
std::optional<ByteRange> PasswordRange(std::string_view dsn);

// `dsn` with its password replaced by "***", for messages.
std::string Redacted(std::string_view dsn);

// A duration such as "5s", "500ms", "1m30s" or "1.5h" (units ns, us, ms, s,
// m, h; "0" alone is zero). Negative durations are refused.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace mysql
