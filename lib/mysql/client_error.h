#pragma once
// Errors of the connector in the form "Error 1045 (28000): Access denied
// ...": its error number, SQL state and message. The password of the
// connection is scrubbed from the text, whatever the server put in it.

#include <mysql.h>

#include <string_view>

#include "lib/core/error.h"

namespace mysql {

// The last error of a connection.
core::Error ConnectionError(MYSQL* conn, std::string_view password);

// The last error of a prepared statement.
core::Error StatementError(MYSQL_STMT* stmt, std::string_view password);

}  // namespace mysql
