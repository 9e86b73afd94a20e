/*
 * Converts between UTC time points and the connector's MYSQL_TIME, and prints a MYSQL_TIME as
 * text. The conversions go through chrono's calendar types and share no state. The printing uses
 * the fields as they stand, so a zero date still prints.
 */
#include "lib/mysql/mysql_time.h"

#include <chrono>
#include <cstdio>

namespace mysql {

MYSQL_TIME ToMysqlTime(values::Time t) {
  using namespace std::chrono;
  // Floor rather than truncation keeps the clock non-negative before 1970: one second before the
  // epoch gives 1969-12-31 23:59:59.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> clock{t - day};
  MYSQL_TIME out{};
  out.year = static_cast<unsigned>(static_cast<int>(ymd.year()));
  out.month = static_cast<unsigned>(ymd.month());
  out.day = static_cast<unsigned>(ymd.day());
  out.hour = static_cast<unsigned>(clock.hours().count());
  out.minute = static_cast<unsigned>(clock.minutes().count());
  out.second = static_cast<unsigned>(clock.seconds().count());
  out.second_part = static_cast<unsigned long>(clock.subseconds().count());
  out.neg = 0;
  out.time_type = MYSQL_TIMESTAMP_DATETIME;
  return out;
}

values::Time FromMysqlTime(const MYSQL_TIME& t) {
  using namespace std::chrono;
  // The arithmetic below would put the zero date in the year before 0. A time of day beside a zero
  // date is dropped.
  if (t.year == 0 && t.month == 0 && t.day == 0) return values::Time{};
  // Month and day counted from the first of January, so out-of-range parts
  // (a zero month or day) roll over instead of being undefined.
  int months = static_cast<int>(t.month) - 1;
  year_month_day first{year(static_cast<int>(t.year)), January, std::chrono::day(1)};
  // For 2024-00-00, months is -1, which gives 2023-12-01, and the day offset of -1 then gives
  // 2023-11-30.
  sys_days date = sys_days(first + std::chrono::months(months)) + days(static_cast<int>(t.day) - 1);
  return values::Time{date} + hours(t.hour) + minutes(t.minute) + seconds(t.second) +
         microseconds(t.second_part);
}

std::string FormatMysqlTime(const MYSQL_TIME& t, enum_field_types type, unsigned decimals) {
  char buf[64];
  int n = 0;
  if (type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE) {
    n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", t.year, t.month, t.day);
    return std::string(buf, static_cast<size_t>(n));
  }
  if (type == MYSQL_TYPE_TIME) {
    // Hours run past 24 (up to 838): the connector folds days into them.
    n = std::snprintf(buf, sizeof buf, "%s%02u:%02u:%02u", t.neg ? "-" : "", t.hour, t.minute, t.second);
  } else {
    n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
  }
  std::string out(buf, static_cast<size_t>(n));
  unsigned digits = decimals <= 6 ? decimals : (t.second_part != 0 ? 6 : 0);
  if (digits > 0) {
    // Padded to six digits, then cut and not rounded: 5000 microseconds with 3 decimals gives
    // "005000", so ".005" is appended.
    n = std::snprintf(buf, sizeof buf, "%06lu", t.second_part % 1000000);
    out += '.';
    out.append(buf, digits);
  }
  return out;
}

}  // namespace mysql
