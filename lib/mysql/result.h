#pragma once
// Reading the whole result of an executed prepared statement into typed
// cells.

#include <mysql.h>

#include <string_view>

#include "lib/core/error.h"
#include "lib/mysql/dsn.h"
#include "lib/sql/executor.h"

namespace mysql {

// Buffers and reads every row of the result of `stmt`, which has been
// executed and has a result set, then frees the result (the statement stays
// prepared). Cells: integers as int64_t (uint64_t for unsigned columns),
// FLOAT and DOUBLE as double, DECIMAL and text as std::string, binary data
// as values::Bytes, DATE/DATETIME/TIMESTAMP as values::Time when
// its "parseTime" is set and as the server's text otherwise, TIME always as
// text, NULL as std::monostate. Column names are the select-list names.
// `config` is the connection's: its errors name what it was made with.
// On a failure of the statement, sets `*error_number` (where given) to the
// connector's error number of it, taken before the result is freed; it is
// left alone on a failure of a cell's conversion.
core::Result<sql::Rows> ReadRows(MYSQL_STMT* stmt, const Config& config, unsigned* error_number = nullptr);

}  // namespace mysql
