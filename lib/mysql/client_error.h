#pragma once
// Errors of the connector in the form "Error 1045 (28000): Access denied
// ...": its error number, SQL state and message, as the server or the
// connector wrote it. Neither repeats the password it was given, only the
// other values of the connection (user, host, database, charset); one of
// those that holds the password is taken out of the text whole
// (secret::HideEchoes).

#include <mysql.h>

#include "lib/core/error.h"
#include "lib/mysql/dsn.h"

namespace mysql {

// The last error of a connection made with `config`.
core::Error ConnectionError(MYSQL* conn, const Config& config);

// The last error of a prepared statement on a connection made with `config`.
core::Error StatementError(MYSQL_STMT* stmt, const Config& config);

}  // namespace mysql
