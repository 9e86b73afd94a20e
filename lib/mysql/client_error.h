#pragma once
// Errors of the connector in the form "Error 1045 (28000): Access denied
// ...": its error number, SQL state and message, as the server or the
// connector wrote it. Neither repeats the password it was given, only the
// other values of the connection (user, host, database, charset); one of
// those that holds the password is taken out of the text whole
// (secret::HideEchoes).

#include <errmsg.h>
#include <mysql.h>

#include "lib/core/error.h"
#include "lib/mysql/dsn.h"

namespace mysql {

// Whether `number`, an error number the connector reports, is one of the
// connector's own (CR_MIN_ERROR to CR_MAX_ERROR, 2000-2999, and MariaDB
// Connector/C's CER_MIN_ERROR to CER_MAX_ERROR, 5000-5999): the connection
// lost or out of step, a packet it could not read, a call it refused. It
// says nothing of what the server did with a statement.
constexpr bool IsConnectorError(unsigned number) {
  return (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) || (number >= CER_MIN_ERROR && number <= CER_MAX_ERROR);
}

// Whether `number` is the server's answer: every number but 0 (none) and
// the connector's own, in whatever range the server draws it from (below
// 2000, MySQL's 3000-4999 such as 3024 for a statement past
// max_execution_time and 4031 for a session ended while idle, MariaDB's
// 4000s, and above).
constexpr bool IsServerError(unsigned number) { return number != 0 && !IsConnectorError(number); }

// The last error of a connection made with `config`.
core::Error ConnectionError(MYSQL* conn, const Config& config);

// The last error of a prepared statement on a connection made with `config`.
core::Error StatementError(MYSQL_STMT* stmt, const Config& config);

}  // namespace mysql
