/*
 * Reads a prepared statement's whole result into typed cells. ReadRows buffers the rows, sorts
 * each column into a Kind by its metadata and binds one Column buffer to it. Each fetch then
 * overwrites those same buffers, and Cell copies them out into values before the next one. The
 * order is fixed: store, metadata, bind, fetch, free.
 */
#include "lib/mysql/result.h"

#include <memory>
#include <string>
#include <vector>

#include "lib/mysql/client_error.h"
#include "lib/mysql/mysql_time.h"

namespace mysql {
namespace {

// The character set number the server gives binary data.
constexpr unsigned kBinaryCharset = 63;

// Chosen once per column by KindOf; Bind picks the buffer by it and Cell the value's type.
// kTemporal and kTimeText share the MYSQL_TIME buffer and part only in Cell.
enum class Kind { kNull, kSigned, kUnsigned, kReal, kText, kBytes, kTemporal, kTimeText };

// One column's fetch buffer. Its address is bound, so it never moves.
struct Column {
  Kind kind = Kind::kText;
  enum_field_types type = MYSQL_TYPE_NULL;
  unsigned decimals = 0;
  // Holds unsigned values too, as the same 64 bits: 18446744073709551615 lies here as -1 until
  // Cell casts it back.
  int64_t integer = 0;
  double real = 0;
  MYSQL_TIME time{};
  std::string text;
  // The value's full length, which may exceed what `text` had room for; Cell tells a cut value by
  // it.
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

Kind KindOf(const MYSQL_FIELD& f, bool parse_time) {
  switch (f.type) {
    case MYSQL_TYPE_NULL:
      return Kind::kNull;
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return (f.flags & UNSIGNED_FLAG) ? Kind::kUnsigned : Kind::kSigned;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return Kind::kReal;
    // Kept as text, since a double could not hold every decimal digit exactly.
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return Kind::kText;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return parse_time ? Kind::kTemporal : Kind::kTimeText;
    // Text whatever `parse_time` says: a TIME may be negative or longer than a day, so it names no
    // point in time.
    case MYSQL_TYPE_TIME:
      return Kind::kTimeText;
    case MYSQL_TYPE_BIT:
      return Kind::kBytes;
    // TEXT and BLOB columns share type codes, so only the character set tells them apart.
    default:
      return f.charsetnr == kBinaryCharset ? Kind::kBytes : Kind::kText;
  }
}

void Bind(Column& c, const MYSQL_FIELD& f, MYSQL_BIND& b) {
  b = MYSQL_BIND{};
  b.is_null = &c.is_null;
  b.error = &c.error;
  b.length = &c.length;
  switch (c.kind) {
    case Kind::kNull:
      b.buffer_type = MYSQL_TYPE_NULL;
      break;
    case Kind::kSigned:
    case Kind::kUnsigned:
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.integer;
      b.is_unsigned = c.kind == Kind::kUnsigned;
      break;
    case Kind::kReal:
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &c.real;
      break;
    case Kind::kTemporal:
    case Kind::kTimeText:
      b.buffer_type = f.type;
      b.buffer = &c.time;
      b.buffer_length = sizeof c.time;
      break;
    case Kind::kText:
    case Kind::kBytes:
      // Sized by the longest value in the buffered result; a longer one is
      // read again whole (see Cell).
      c.text.resize(f.max_length > 0 ? f.max_length : 1);
      b.buffer_type = c.kind == Kind::kBytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
      b.buffer = c.text.data();
      b.buffer_length = c.text.size();
      break;
  }
}

// `c`, `b` and `index` must belong to the same column, and `stmt` must still stand on the row just
// fetched, since a long value is read from it again.
core::Result<values::Value> Cell(MYSQL_STMT* stmt, Column& c, MYSQL_BIND& b, unsigned index,
                                 const Config& config) {
  // Comes first because the buffers of a NULL cell hold nothing of this row.
  if (c.is_null) return values::Value();
  switch (c.kind) {
    case Kind::kNull:
      return values::Value();
    case Kind::kSigned:
      return values::Value(c.integer);
    case Kind::kUnsigned:
      return values::Value(static_cast<uint64_t>(c.integer));
    case Kind::kReal:
      return values::Value(c.real);
    case Kind::kTemporal:
      return values::Value(FromMysqlTime(c.time));
    case Kind::kTimeText:
      return values::Value(FormatMysqlTime(c.time, c.type, c.decimals));
    case Kind::kText:
    case Kind::kBytes:
      break;
  }
  std::string data;
  // With a 5-byte buffer, a length of 3 takes the first 3 bytes, and a length of 12 goes to the
  // second read.
  if (c.length <= b.buffer_length) {
    data.assign(c.text.data(), c.length);
  } else {
    data.resize(c.length);
    // A copy, so that the column's own bind keeps pointing at `c.text` for the rows to come.
    MYSQL_BIND whole = b;
    whole.buffer = data.data();
    whole.buffer_length = data.size();
    if (mysql_stmt_fetch_column(stmt, &whole, index, 0) != 0) return std::unexpected(StatementError(stmt, config));
  }
  if (c.kind == Kind::kBytes) return values::Value(values::Bytes{std::move(data)});
  return values::Value(std::move(data));
}

struct FreeResult {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Frees the buffered rows of a statement when the read ends, on every path.
struct StatementResultGuard {
  MYSQL_STMT* stmt;
  ~StatementResultGuard() { mysql_stmt_free_result(stmt); }
};

}  // namespace

core::Result<sql::Rows> ReadRows(MYSQL_STMT* stmt, const Config& config, unsigned* error_number) {
  // Declared first, so it is destroyed last, after the metadata; a returned error is built before
  // it runs.
  StatementResultGuard guard{stmt};
  const auto failed = [&] {
    if (error_number != nullptr) *error_number = mysql_stmt_errno(stmt);
    return std::unexpected(StatementError(stmt, config));
  };
  if (mysql_stmt_store_result(stmt) != 0) return failed();
  // Taken after the rows are buffered, so the field lengths are known.
  std::unique_ptr<MYSQL_RES, FreeResult> meta(mysql_stmt_result_metadata(stmt));
  if (!meta) return failed();
  unsigned n = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());

  sql::Rows rows;
  // Both vectors get their full size here: Bind stores addresses inside the elements, which
  // growing would leave dangling.
  std::vector<Column> cols(n);
  std::vector<MYSQL_BIND> binds(n);
  for (unsigned i = 0; i < n; ++i) {
    rows.columns.emplace_back(fields[i].name, fields[i].name_length);
    cols[i].kind = KindOf(fields[i], config.parse_time);
    cols[i].type = fields[i].type;
    cols[i].decimals = fields[i].decimals;
    Bind(cols[i], fields[i], binds[i]);
  }
  if (n > 0 && mysql_stmt_bind_result(stmt, binds.data()) != 0) return failed();

  rows.rows.reserve(static_cast<size_t>(mysql_stmt_num_rows(stmt)));
  while (true) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    // A truncated fetch still delivers the row; Cell reads the values that did not fit again.
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return failed();
    std::vector<values::Value> row;
    row.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      auto cell = Cell(stmt, cols[i], binds[i], i, config);
      if (!cell) return std::unexpected(cell.error());
      row.push_back(std::move(*cell));
    }
    rows.rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace mysql
