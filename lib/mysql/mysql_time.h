#pragma once
// Conversions between points in time and the connector's MYSQL_TIME, and the
// server's text forms of temporal columns.

#include <mysql.h>

#include <string>

#include "lib/values/values.h"

namespace mysql {

// `t` as a DATETIME in UTC, to the microsecond.
MYSQL_TIME ToMysqlTime(values::Time t);

// A DATE, DATETIME or TIMESTAMP value as a point in time, read as UTC. The
// zero date ("0000-00-00") gives the zero point; a zero month or day counts
// back from the first, as calendar arithmetic does.
values::Time FromMysqlTime(const MYSQL_TIME& t);

// The text the server sends for a temporal column of `type` (DATE,
// DATETIME, TIMESTAMP or TIME): "2024-05-01", "2024-05-01 10:20:30",
// "-838:59:59", with as many fraction digits as the column declares
// (`decimals` 1 to 6), or six when the count is open and the fraction is
// not zero.
std::string FormatMysqlTime(const MYSQL_TIME& t, enum_field_types type, unsigned decimals);

}  // namespace mysql
