#include "lib/mysql/tls.h"

#include <openssl/err.h>

namespace mysql {
namespace {

bool Required(TlsMode mode) { return mode == TlsMode::kSkipVerify || mode == TlsMode::kVerify; }

// The packet header: the payload's length (3 bytes) and the sequence number.
constexpr size_t kHeader = 4;
constexpr unsigned char kProtocol = 10;
constexpr unsigned char kErrorPacket = 0xff;
// From the server version's NUL to the end of the lower capability flags:
// the NUL, connection id, scramble, filler, flags.
constexpr size_t kAfterVersion = 1 + 4 + 8 + 1 + 2;

}  // namespace

void ApplyTls(MYSQL* conn, const Config& cfg) {
  if (cfg.tls == TlsMode::kOff) return;
  if (Required(cfg.tls)) {
    my_bool enforce = 1;
    mysql_options(conn, MYSQL_OPT_SSL_ENFORCE, &enforce);
  } else {
    // No key, certificate, CA or cipher list of our own: the connector's
    // defaults, and TLS whenever the server offers it.
    mysql_ssl_set(conn, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Said in every mode that encrypts: a connector whose default is to
  // verify would otherwise verify for "preferred" and "skip-verify" too.
  my_bool verify = cfg.tls == TlsMode::kVerify;
  mysql_options(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
}

bool RequiresTls(const Config& cfg) { return Required(cfg.tls); }

core::Error NoTlsError() {
  return core::Error::New("Error 2026 (HY000): TLS/SSL error: SSL is required, but the server does not support it");
}

TlsOffer ReadTlsOffer(std::string_view start) {
  if (start.size() < kHeader) return {TlsOffer::kMore, kHeader};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(start[i]); };
  const size_t length = byte(0) | byte(1) << 8 | byte(2) << 16;
  if (length == 0) return {TlsOffer::kNoGreeting};
  // The payload as far as it has come.
  const std::string_view payload = start.substr(kHeader, length);
  if (payload.empty()) return {TlsOffer::kMore, kHeader + 1};
  if (byte(kHeader) == kErrorPacket || byte(kHeader) != kProtocol) return {TlsOffer::kNoGreeting};
  // Where the flags end in the payload; until the version's NUL has come,
  // the least that can be.
  const size_t nul = payload.find('\0', 1);
  const size_t end = (nul == std::string_view::npos ? payload.size() : nul) + kAfterVersion;
  if (end > length || kHeader + end > kTlsOfferWindow) return {TlsOffer::kNone};
  if (payload.size() < end) return {TlsOffer::kMore, kHeader + end};
  const unsigned flags = byte(kHeader + end - 2) | byte(kHeader + end - 1) << 8;
  return {(flags & CLIENT_SSL) != 0 ? TlsOffer::kTls : TlsOffer::kNone};
}

core::Status RequireTls(MYSQL* conn, const Config& cfg) {
  if (!Required(cfg.tls) || mysql_get_ssl_cipher(conn) != nullptr) return {};
  return core::Fail(NoTlsError());
}

void ForgetTlsErrors() { ERR_clear_error(); }

}  // namespace mysql
