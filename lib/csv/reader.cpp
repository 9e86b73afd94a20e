#include "lib/csv/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

Reader::Reader(Source source) : source_(std::move(source)), buffer_(kBufferSize) {}

// Moves the unread bytes to the front of the buffer and reads more after
// them, growing the buffer only when a single line fills it.
core::Status Reader::Fill() {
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
core::Result<std::string_view> Reader::ReadLine() {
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

core::Result<std::optional<Record>> Reader::Read() {
  std::string_view line;
  do {
    auto next = ReadLine();
    if (!next) return core::Fail(next.error());
    line = *next;
    if (line.empty()) return std::nullopt;
  } while (line == "\n");

  record_line_ = line_;
  column_ = 1;
  Record record;
  for (;;) {
    const bool quoted = !line.empty() && line.front() == '"';
    auto end = quoted ? ReadQuotedField(line, record) : ReadBareField(line, record);
    if (!end) return core::Fail(end.error());
    if (*end == FieldEnd::kRecord) break;
  }

  if (!field_count_) {
    field_count_ = record.size();
  } else if (record.size() != *field_count_) {
    return core::Fail("record on line " + std::to_string(record_line_) + ": wrong number of fields");
  }
  return record;
}

core::Result<Reader::FieldEnd> Reader::ReadBareField(std::string_view& line, Record& record) {
  const std::size_t comma = line.find(',');
  const std::string_view field =
      comma == std::string_view::npos ? line.substr(0, line.size() - NewlineLength(line)) : line.substr(0, comma);
  if (const std::size_t quote = field.find('"'); quote != std::string_view::npos) {
    return core::Fail(ParseError(record_line_, line_, column_ + static_cast<std::int64_t>(quote), kBareQuote));
  }
  record.emplace_back(field);
  if (comma == std::string_view::npos) return FieldEnd::kRecord;
  line.remove_prefix(comma + 1);
  column_ += static_cast<std::int64_t>(comma) + 1;
  return FieldEnd::kMore;
}

core::Result<Reader::FieldEnd> Reader::ReadQuotedField(std::string_view& line, Record& record) {
  line.remove_prefix(1);
  column_ += 1;
  std::string field;
  for (;;) {
    const std::size_t quote = line.find('"');
    if (quote != std::string_view::npos) {
      field.append(line.substr(0, quote));
      line.remove_prefix(quote + 1);
      column_ += static_cast<std::int64_t>(quote) + 1;
      if (!line.empty() && line.front() == '"') {
        field += '"';
        line.remove_prefix(1);
        column_ += 1;
        continue;
      }
      if (!line.empty() && line.front() == ',') {
        line.remove_prefix(1);
        column_ += 1;
        record.push_back(std::move(field));
        return FieldEnd::kMore;
      }
      if (line.size() == NewlineLength(line)) {
        record.push_back(std::move(field));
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
    field.append(line);
    column_ += static_cast<std::int64_t>(line.size());
    auto next = ReadLine();
    if (!next) return core::Fail(next.error());
    line = *next;
    if (!line.empty()) column_ = 1;
  }
}

core::Result<std::vector<Record>> Reader::ReadAll() {
  std::vector<Record> records;
  for (;;) {
    auto record = Read();
    if (!record) return core::Fail(record.error());
    if (!*record) return records;
    records.push_back(std::move(**record));
  }
}

core::Result<std::vector<Record>> Parse(std::string_view data) {
  Reader reader([&data](char* out, std::size_t size) -> core::Result<std::size_t> {
    const std::size_t n = std::min(size, data.size());
    if (n > 0) std::memcpy(out, data.data(), n);
    data.remove_prefix(n);
    return n;
  });
  return reader.ReadAll();
}

core::Result<std::vector<Record>> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::Fail(core::SystemMessage("open", path, errno));
  Reader reader([fd, &path](char* out, std::size_t size) -> core::Result<std::size_t> {
    for (;;) {
      const ssize_t n = ::read(fd, out, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return core::Fail(core::SystemMessage("read", path, errno));
    }
  });
  auto records = reader.ReadAll();
  ::close(fd);
  return records;
}

}  // namespace csv
