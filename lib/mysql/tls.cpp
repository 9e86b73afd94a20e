#include "lib/mysql/tls.h"

#include <openssl/err.h>

namespace mysql {
namespace {

bool Required(TlsMode mode) { return mode == TlsMode::kSkipVerify || mode == TlsMode::kVerify; }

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

core::Status RequireTls(MYSQL* conn, const Config& cfg) {
  if (!Required(cfg.tls) || mysql_get_ssl_cipher(conn) != nullptr) return {};
  return core::Fail("Error 2026 (HY000): TLS/SSL error: SSL is required, but the server does not support it");
}

void ForgetTlsErrors() { ERR_clear_error(); }

}  // namespace mysql
