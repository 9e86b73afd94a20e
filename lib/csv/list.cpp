#include "lib/csv/list.h"

#include <utility>

#include "lib/csv/file_source.h"

namespace csv {

// Appends each field's bytes to the list's buffer and marks where it ends.
class ListSink final : public FieldSink {
 public:
  explicit ListSink(List& list) : list_(list) {}
  void Append(std::string_view bytes) override { list_.bytes_.insert(list_.bytes_.end(), bytes.begin(), bytes.end()); }
  void EndField() override { list_.ends_.push_back(list_.bytes_.size()); }

 private:
  List& list_;
};

core::Result<List> ReadList(Source source, std::size_t expected_bytes) {
  List list;
  // Only reserved, not touched: pages of it that no field reaches are never
  // made resident.
  list.bytes_.reserve(expected_bytes);
  Scanner scanner(std::move(source));
  ListSink sink(list);
  for (;;) {
    auto more = scanner.Next(sink);
    if (!more) return core::Fail(more.error());
    if (!*more) break;
  }
  list.width_ = scanner.field_count();
  return list;
}

core::Result<List> ParseList(std::string_view data) { return ReadList(BytesSource(data), data.size()); }

core::Result<List> ReadList(const std::string& path) { return ReadList(path, path); }

core::Result<List> ReadList(const std::string& path, std::string name) {
  auto file = FileSource::Open(path, std::move(name));
  if (!file) return core::Fail(file.error());
  return ReadList(file->source(), file->size());
}

}  // namespace csv
