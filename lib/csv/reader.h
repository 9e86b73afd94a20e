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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/csv/scanner.h"

namespace csv {

// One record: its fields in order.
using Record = std::vector<std::string>;

// Streams records out of a Source in one pass, asking it for at most 4,096
// bytes at a time (more only while a single line is longer than that). Each
// record is a fresh copy that the caller owns. Not to be shared across
// threads; the Source must stay usable while the reader is.
class Reader {
 public:
  static constexpr std::size_t kBufferSize = Scanner::kBufferSize;

  explicit Reader(Source source);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next record, or no value at the end of the input. After an error the
  // reader is not to be used again.
  core::Result<std::optional<Record>> Read();

  // Every remaining record, in order.
  core::Result<std::vector<Record>> ReadAll();

 private:
  Scanner scanner_;
};

// Reads every record of `data`.
core::Result<std::vector<Record>> Parse(std::string_view data);

// Opens the file at `path` and reads every record of it. Errors name the
// operation and the path: "open PATH: no such file or directory", "read
// PATH: is a directory", or the reader's own fault text.
core::Result<std::vector<Record>> ReadFile(const std::string& path);

}  // namespace csv
