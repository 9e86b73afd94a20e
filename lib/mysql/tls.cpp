#include "lib/mysql/tls.h"

namespace mysql {

void ApplyTls(MYSQL* conn, const Config& cfg) {
  my_bool enforce = cfg.tls == TlsMode::kSkipVerify || cfg.tls == TlsMode::kVerify;
  my_bool verify = cfg.tls == TlsMode::kVerify;
  switch (cfg.tls) {
    case TlsMode::kOff:
      return;
    case TlsMode::kPreferred:
      // No file and no cipher list: the connector's defaults, and TLS
      // whenever the server offers it.
      mysql_ssl_set(conn, nullptr, nullptr, nullptr, nullptr, nullptr);
      break;
    case TlsMode::kSkipVerify:
    case TlsMode::kVerify:
      mysql_options(conn, MYSQL_OPT_SSL_ENFORCE, &enforce);
      break;
  }
  // Said in every mode that encrypts: a connector whose default is to
  // verify would otherwise verify for "preferred" and "skip-verify" too.
  mysql_options(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
}

core::Status RequireTls(MYSQL* conn, const Config& cfg) {
  if (cfg.tls != TlsMode::kSkipVerify && cfg.tls != TlsMode::kVerify) return {};
  if (mysql_get_ssl_cipher(conn) != nullptr) return {};
  return core::Fail("Error 2026 (HY000): TLS/SSL error: SSL is required, but the server does not support it");
}

}  // namespace mysql
