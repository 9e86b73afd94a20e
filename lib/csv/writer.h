#pragma once
// Writer of comma-separated reports: fields joined by ",", each record ended
// by a line feed, output gathered in a 4,096-byte buffer in front of a file
// descriptor.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"

namespace csv {

// True when `field` is written in double quotes: it holds a comma, a double
// quote, a carriage return or a line feed, begins with a Unicode white-space
// character, or is exactly a backslash followed by a full stop. The empty
// field is written bare.
bool FieldNeedsQuotes(std::string_view field);

// Buffers records and writes them to `fd` in 4,096-byte pieces. The writer
// does not own the descriptor; `path` only names it in error texts ("write
// PATH: no space left on device"). The first write error sticks: every later
// Write and Flush returns it. Nothing buffered is written on destruction, so
// call Flush before closing.
//
// For one thread at a time. The descriptor must stay open while the writer
// is used, and nothing else may write it meanwhile. Used again after Flush:
// later records follow the flushed ones.
class Writer {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  // A writer in front of `fd`, which stays the caller's to close.
  Writer(int fd, std::string path);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Adds one record; fails only when a full buffer could not be written.
  core::Status Write(const std::vector<std::string>& record);

  // Writes out whatever is buffered.
  core::Status Flush();

 private:
  void Append(std::string_view bytes);
  void Drain();
  core::Status State() const;

  int fd_;
  std::string path_;
  std::string buffer_;
  std::optional<core::Error> error_;
};

}  // namespace csv
