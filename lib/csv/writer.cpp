#include "lib/csv/writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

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
    const std::size_t n = std::min(bytes.size(), kBufferSize - buffer_.size());
    buffer_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (buffer_.size() == kBufferSize) Drain();
  }
}

void Writer::Drain() {
  std::size_t written = 0;
  while (written < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n == 0) {
      error_ = core::Error::New("write " + path_ + ": short write");
      break;
    } else if (errno != EINTR) {
      error_ = core::Error::New(core::SystemMessage("write", path_, errno));
      break;
    }
  }
  buffer_.erase(0, written);
}

core::Status Writer::State() const {
  if (error_) return core::Fail(*error_);
  return {};
}

}  // namespace csv
