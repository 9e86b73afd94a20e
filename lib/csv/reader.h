#pragma once
// Reader of comma-separated lists such as the AIP list. Records end with a
// line feed (a carriage return before it is dropped, and so is one that ends
// the input); a field that begins with a double quote runs to the next
// undoubled quote and may hold commas and line ends, with "" standing for one
// quote and CR LF inside it read as LF. Empty lines are skipped; there are no
// comment lines, no header, no trimming, and a byte-order mark stays part of
// the first field. The first record fixes the number of fields every later
// record must have. Faults are reported with 1-based line and byte column.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"

namespace csv {

// One record: its fields in order.
using Record = std::vector<std::string>;

// A supplier of input: copies up to `size` bytes to `out` and returns how
// many it copied, 0 at the end of the input, or an error.
using Source = std::function<core::Result<std::size_t>(char* out, std::size_t size)>;

// Streams records out of a Source in one pass, asking it for at most 4,096
// bytes at a time (more only while a single line is longer than that).
class Reader {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit Reader(Source source);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next record, or no value at the end of the input. After an error the
  // reader is not to be used again.
  core::Result<std::optional<Record>> Read();

  // Every remaining record, in order.
  core::Result<std::vector<Record>> ReadAll();

 private:
  enum class FieldEnd { kMore, kRecord };

  core::Status Fill();
  core::Result<std::string_view> ReadLine();
  core::Result<FieldEnd> ReadBareField(std::string_view& line, Record& record);
  core::Result<FieldEnd> ReadQuotedField(std::string_view& line, Record& record);

  Source source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;    // end of the bytes read into buffer_
  bool at_end_ = false;    // the source has reported the end of the input
  std::int64_t line_ = 0;  // number of the line last read
  std::int64_t record_line_ = 0;
  std::int64_t column_ = 1;
  std::optional<std::size_t> field_count_;
};

// Reads every record of `data`.
core::Result<std::vector<Record>> Parse(std::string_view data);

// Opens the file at `path` and reads every record of it. Errors name the
// operation and the path: "open PATH: no such file or directory", "read
// PATH: is a directory", or the reader's own fault text.
core::Result<std::vector<Record>> ReadFile(const std::string& path);

}  // namespace csv
