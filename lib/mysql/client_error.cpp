/*
 * Turns the last error held by a connection or statement handle into one core::Error text. Both
 * entry points pass number, SQL state and message to Format, which masks the password before it
 * puts the line together.
 */
#include "lib/mysql/client_error.h"

#include <string>

#include "lib/secret/secret.h"

namespace mysql {
namespace {

core::Error Format(unsigned number, const char* state, const char* message, const Config& config) {
  std::string text = message ? message : "";
  for (const std::string* given : {&config.user, &config.host, &config.database, &config.charset}) {
    text = secret::HideEchoes(std::move(text), *given, config.password);
  }
  // A null state becomes HY000, the general SQL state.
  return core::Error::New("Error " + std::to_string(number) + " (" + (state ? state : "HY000") + "): " + text);
}

}  // namespace

core::Error ConnectionError(MYSQL* conn, const Config& config) {
  return Format(mysql_errno(conn), mysql_sqlstate(conn), mysql_error(conn), config);
}

core::Error StatementError(MYSQL_STMT* stmt, const Config& config) {
  return Format(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt), config);
}

}  // namespace mysql
