/*
 * Reads the error number, SQL state and message from a connection or statement handle and formats
 * them as one error, scrubbing the password from the finished text.
 */
#include "lib/mysql/client_error.h"

#include <string>

#include "lib/mysql/dsn.h"

namespace mysql {
namespace {

core::Error Format(unsigned number, const char* state, const char* message, std::string_view password) {
  // A null state becomes HY000, a null message an empty text.
  std::string text = "Error " + std::to_string(number) + " (" + (state ? state : "HY000") + "): " + (message ? message : "");
  return core::Error::New(ScrubPassword(std::move(text), password));
}

}  // namespace

core::Error ConnectionError(MYSQL* conn, std::string_view password) {
  return Format(mysql_errno(conn), mysql_sqlstate(conn), mysql_error(conn), password);
}

core::Error StatementError(MYSQL_STMT* stmt, std::string_view password) {
  return Format(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt), password);
}

}  // namespace mysql
