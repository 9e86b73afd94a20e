/*
 * Writes records as comma-separated lines through a buffer that Append fills and Drain sends to
 * the descriptor whenever it is full. The first write error is kept: later bytes are dropped, and
 * Write and Flush keep returning it. Bytes short of a full buffer wait for Flush.
 */
#include "lib/csv/writer.h"

#include <algorithm>
#include <utility>

#include "lib/core/write.h"
#include "lib/csv/space.h"

namespace csv {

bool FieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return LeadingSpaceLength(field) > 0;
}

Writer::Writer(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buffer_.reserve(kBufferSize); }

core::Status Writer::Write(const std::vector<std::string>& record) {
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (i > 0) Append(",");
    std::string_view field = record[i];
    if (!FieldNeedsQuotes(field)) {
      Append(field);
      continue;
    }
    Append("\"");
    // Doubles each quote by appending up to and including it, then one more: c"d goes out as
    // "c""d".
    for (std::size_t quote; (quote = field.find('"')) != std::string_view::npos;) {
      Append(field.substr(0, quote + 1));
      Append("\"");
      field.remove_prefix(quote + 1);
    }
    Append(field);
    Append("\"");
  }
  Append("\n");
  return State();
}

core::Status Writer::Flush() {
  if (!error_) Drain();
  return State();
}

void Writer::Append(std::string_view bytes) {
  while (!bytes.empty() && !error_) {
    // At least 1, because a full buffer is drained at once, so the loop always advances.
    const std::size_t n = std::min(bytes.size(), kBufferSize - buffer_.size());
    buffer_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (buffer_.size() == kBufferSize) Drain();
  }
}

void Writer::Drain() {
  if (auto written = core::WriteAll(fd_, buffer_); !written) {
    error_ = core::Error::New(core::WriteMessage(path_, written.error()));
  }
  // After an error nothing more is written, so what is left goes too.
  buffer_.clear();
}

core::Status Writer::State() const {
  if (error_) return core::Fail(*error_);
  return {};
}

}  // namespace csv
