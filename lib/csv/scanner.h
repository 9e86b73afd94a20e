#pragma once
// The one parser of the list format, shared by the streaming reader
// (reader.h) and the compact whole-list form (list.h): it turns the bytes of
// a Source into fields and hands each field's bytes to a FieldSink, which
// decides how to keep them. The rules (line ends, quoting, empty lines, the
// field count fixed by the first record) and every fault text live here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/core/error.h"

namespace csv {

// A supplier of input: copies up to `size` bytes to `out` and returns how
// many it copied, 0 at the end of the input, or an error.
using Source = std::function<core::Result<std::size_t>(char* out, std::size_t size)>;

// A Source that hands out the bytes of `data`, which must outlive it.
Source BytesSource(std::string_view data);

// Receives the fields of one record, in order, as the scanner finds them.
class FieldSink {
 public:
  // More bytes of the current field (a quoted field may arrive in pieces).
  virtual void Append(std::string_view bytes) = 0;
  // The current field is complete; the next Append starts a new one.
  virtual void EndField() = 0;

 protected:
  ~FieldSink() = default;
};

// Scans records out of a Source in one pass, asking it for at most 4,096
// bytes at a time (more only while a single line is longer than that), so
// that at most one line of the raw input is held at once. Not to be shared
// across threads; the Source must stay usable while the scanner is. After
// an error the scanner is not to be used again.
class Scanner {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit Scanner(Source source);
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Hands the fields of the next record to `sink` and returns true, or
  // returns false at the end of the input. On an error the sink may have
  // received part of the failed record.
  core::Result<bool> Next(FieldSink& sink);

  // Fields a record, fixed by the first record; 0 before it.
  std::size_t field_count() const { return field_count_.value_or(0); }

 private:
  enum class FieldEnd { kMore, kRecord };

  core::Status Fill();
  core::Result<std::string_view> ReadLine();
  core::Result<FieldEnd> ScanBareField(std::string_view& line, FieldSink& sink);
  core::Result<FieldEnd> ScanQuotedField(std::string_view& line, FieldSink& sink);
  void EndField(FieldSink& sink) {
    ++fields_;
    sink.EndField();
  }

  Source source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;    // end of the bytes read into buffer_
  bool at_end_ = false;    // the source has reported the end of the input
  std::int64_t line_ = 0;  // number of the line last read
  std::int64_t record_line_ = 0;
  std::int64_t column_ = 1;
  std::size_t fields_ = 0;  // fields of the record being scanned
  std::optional<std::size_t> field_count_;
};

}  // namespace csv
