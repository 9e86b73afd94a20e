#pragma once
// A whole comma-separated list held compactly: the bytes of every field
// once, back to back in one buffer, and one end offset a field; a record is
// the range of `width()` fields that starts at `record * width()`. It is
// read by the same scanner as the streaming reader (scanner.h), so the
// rules and the fault texts are the same, and it holds one line of raw
// input at a time besides what it keeps.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/csv/scanner.h"

namespace csv {

// Every record of a list. Nothing changes it once it is read, so it may be
// shared across threads for reading. The views it hands out point into its
// buffer: they stay valid as long as the list, also when the list is moved
// (the buffer moves with it), and may be used any number of times.
// Move-only, so that a copy of the whole list is never made by accident.
class List {
 public:
  // One record: `size()` fields, each a view into the list.
  class RecordView {
   public:
    std::size_t size() const { return list_->width_; }
    // Field `field` (< size()).
    std::string_view operator[](std::size_t field) const { return list_->Field(record_, field); }

   private:
    friend class List;
    RecordView(const List* list, std::size_t record) : list_(list), record_(record) {}
    const List* list_;
    std::size_t record_;
  };

  // A list of no records.
  List() = default;
  List(List&&) noexcept = default;
  List& operator=(List&&) noexcept = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // Number of records.
  std::size_t size() const { return width_ == 0 ? 0 : ends_.size() / width_; }
  bool empty() const { return ends_.empty(); }
  // Fields a record, the same for every record; 0 for an empty list.
  std::size_t width() const { return width_; }

  // Field `field` (< width()) of record `record` (< size()).
  std::string_view Field(std::size_t record, std::size_t field) const {
    const std::size_t i = record * width_ + field;
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + start, ends_[i] - start};
  }
  // Record `record` (< size()).
  RecordView operator[](std::size_t record) const { return {this, record}; }

 private:
  friend core::Result<List> ReadList(Source source, std::size_t expected_bytes);
  friend class ListSink;

  std::vector<char> bytes_;         // every field's bytes, in order
  std::vector<std::size_t> ends_;   // end offset in bytes_ of each field
  std::size_t width_ = 0;
};

// Reads every record from `source`. `expected_bytes` (e.g. the file's size)
// is room reserved for the fields' bytes up front, so that a list of that
// size is not copied while it grows; the fields never take more bytes than
// the input. Fails with the scanner's fault text or the source's error.
core::Result<List> ReadList(Source source, std::size_t expected_bytes = 0);

// Reads every record of `data`.
core::Result<List> ParseList(std::string_view data);

// Opens the file at `path` and reads every record of it, with the errors of
// ReadFile (reader.h): "open PATH: no such file or directory", "read PATH:
// is a directory", or the scanner's fault text.
core::Result<List> ReadList(const std::string& path);
// The same, with `name` in place of the path in the file's errors (for a
// path the errors must not show).
core::Result<List> ReadList(const std::string& path, std::string name);

}  // namespace csv
