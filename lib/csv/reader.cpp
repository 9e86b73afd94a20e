/*
 * Turns the fields the scanner finds into records of owned strings: each Read hands Scanner::Next
 * a fresh sink and takes its record, and ReadAll, Parse and ReadFile repeat that until the end or
 * the first error, which discards the records already read.
 */
#include "lib/csv/reader.h"

#include <utility>

#include "lib/csv/file_source.h"

namespace csv {
namespace {

// Collects the fields of one record as strings of their own.
class RecordSink final : public FieldSink {
 public:
  void Append(std::string_view bytes) override { field_.append(bytes); }
  void EndField() override {
    record_.push_back(std::move(field_));
    // A moved-from string has unspecified contents, so it is emptied before the next field is
    // appended.
    field_.clear();
  }
  Record Take() { return std::move(record_); }

 private:
  Record record_;
  std::string field_;
};

}  // namespace

Reader::Reader(Source source) : scanner_(std::move(source)) {}

core::Result<std::optional<Record>> Reader::Read() {
  RecordSink sink;
  auto more = scanner_.Next(sink);
  if (!more) return core::Fail(more.error());
  if (!*more) return std::nullopt;
  return sink.Take();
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
  Reader reader(BytesSource(data));
  return reader.ReadAll();
}

core::Result<std::vector<Record>> ReadFile(const std::string& path) {
  auto file = FileSource::Open(path);
  if (!file) return core::Fail(file.error());
  // The file is declared before the reader and so outlives it, which keeps the source usable for
  // the whole read.
  Reader reader(file->source());
  return reader.ReadAll();
}

}  // namespace csv
