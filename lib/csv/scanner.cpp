#include "lib/csv/scanner.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace csv {
namespace {

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kBadQuote = "extraneous or missing \" in quoted-field";

core::Error ParseError(std::int64_t record_line, std::int64_t line, std::int64_t column, std::string_view reason) {
  std::string text;
  if (record_line != line) text = "record on line " + std::to_string(record_line) + "; ";
  text += "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
  text += reason;
  return core::Error::New(std::move(text));
}

// 1 when `line` ends with its line feed, 0 when it is the input's last line
// and has none.
std::size_t NewlineLength(std::string_view line) { return !line.empty() && line.back() == '\n' ? 1 : 0; }

}  // namespace

Source BytesSource(std::string_view data) {
  return [data](char* out, std::size_t size) mutable -> core::Result<std::size_t> {
    const std::size_t n = std::min(size, data.size());
    if (n > 0) std::memcpy(out, data.data(), n);
    data.remove_prefix(n);
    return n;
  };
}

Scanner::Scanner(Source source) : source_(std::move(source)), buffer_(kBufferSize) {}

// Moves the unread bytes to the front of the buffer and reads more after
// them, growing the buffer only when a single line fills it.
core::Status Scanner::Fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  auto n = source_(buffer_.data() + end_, buffer_.size() - end_);
  if (!n) return core::Fail(n.error());
  if (*n == 0) at_end_ = true;
  end_ += *n;
  return {};
}

// The next line with its line feed (none on a last line that lacks one),
// CR LF turned into LF and a carriage return ending the input dropped; an
// empty view at the end of the input. The view lasts until the next call.
core::Result<std::string_view> Scanner::ReadLine() {
  std::size_t searched = 0;  // bytes of the pending line already searched
  std::size_t length = 0;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    if (const void* lf = std::memchr(start + searched, '\n', available - searched)) {
      length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
      break;
    }
    if (at_end_) {
      length = available;
      break;
    }
    searched = available;
    if (auto filled = Fill(); !filled) return core::Fail(filled.error());
  }
  char* line = buffer_.data() + begin_;
  begin_ += length;
  if (length > 0 && line[length - 1] == '\r') --length;  // only possible at the end of the input
  if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
    line[length - 2] = '\n';
    --length;
  }
  if (length > 0) ++line_;
  return std::string_view(line, length);
}

core::Result<bool> Scanner::Next(FieldSink& sink) {
  std::string_view line;
  do {
    auto next = ReadLine();
    if (!next) return core::Fail(next.error());
    line = *next;
    if (line.empty()) return false;
  } while (line == "\n");

  record_line_ = line_;
  column_ = 1;
  fields_ = 0;
  for (;;) {
    const bool quoted = !line.empty() && line.front() == '"';
    auto end = quoted ? ScanQuotedField(line, sink) : ScanBareField(line, sink);
    if (!end) return core::Fail(end.error());
    if (*end == FieldEnd::kRecord) break;
  }

  if (!field_count_) {
    field_count_ = fields_;
  } else if (fields_ != *field_count_) {
    return core::Fail("record on line " + std::to_string(record_line_) + ": wrong number of fields");
  }
  return true;
}

core::Result<Scanner::FieldEnd> Scanner::ScanBareField(std::string_view& line, FieldSink& sink) {
  const std::size_t comma = line.find(',');
  const std::string_view field =
      comma == std::string_view::npos ? line.substr(0, line.size() - NewlineLength(line)) : line.substr(0, comma);
  if (const std::size_t quote = field.find('"'); quote != std::string_view::npos) {
    return core::Fail(ParseError(record_line_, line_, column_ + static_cast<std::int64_t>(quote), kBareQuote));
  }
  sink.Append(field);
  EndField(sink);
  if (comma == std::string_view::npos) return FieldEnd::kRecord;
  line.remove_prefix(comma + 1);
  column_ += static_cast<std::int64_t>(comma) + 1;
  return FieldEnd::kMore;
}

core::Result<Scanner::FieldEnd> Scanner::ScanQuotedField(std::string_view& line, FieldSink& sink) {
  line.remove_prefix(1);
  column_ += 1;
  for (;;) {
    const std::size_t quote = line.find('"');
    if (quote != std::string_view::npos) {
      // The bytes up to this quote belong to the field, and so does the
      // quote itself when it is doubled: it is handed on with them.
      const bool doubled = quote + 1 < line.size() && line[quote + 1] == '"';
      sink.Append(line.substr(0, doubled ? quote + 1 : quote));
      line.remove_prefix(quote + 1);
      column_ += static_cast<std::int64_t>(quote) + 1;
      if (doubled) {
        line.remove_prefix(1);
        column_ += 1;
        continue;
      }
      if (!line.empty() && line.front() == ',') {
        line.remove_prefix(1);
        column_ += 1;
        EndField(sink);
        return FieldEnd::kMore;
      }
      if (line.size() == NewlineLength(line)) {
        EndField(sink);
        return FieldEnd::kRecord;
      }
      // Something other than a comma or the line end after the closing
      // quote: the fault is placed at that quote.
      return core::Fail(ParseError(record_line_, line_, column_ - 1, kBadQuote));
    }
    if (line.empty()) {
      // Still open at the end of the input: the fault is placed just after
      // the field's last byte.
      return core::Fail(ParseError(record_line_, line_, column_, kBadQuote));
    }
    sink.Append(line);
    column_ += static_cast<std::int64_t>(line.size());
    auto next = ReadLine();
    if (!next) return core::Fail(next.error());
    line = *next;
    if (!line.empty()) column_ = 1;
  }
}

}  // namespace csv
