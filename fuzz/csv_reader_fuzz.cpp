// Reads the input as an AIP list in one piece (csv::Parse), one byte at a
// time, in read sizes drawn from the input, and as the compact whole list
// (csv::ParseList) the programs hold, and requires the same records, or the
// same error after the same records, every way: how a file or pipe happens
// to split its bytes, or which form holds the list, must not change what the
// list says.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/csv/list.h"
#include "lib/csv/reader.h"

namespace {

struct Outcome {
  std::vector<csv::Record> records;  // read before the end or the error
  std::optional<std::string> error;
  bool operator==(const Outcome&) const = default;
};

// Reads record by record from `data`, each read of the source capped at the
// size `next_size` gives.
Outcome ReadInSteps(std::string_view data, const std::function<std::size_t()>& next_size) {
  csv::Reader reader([&](char* out, std::size_t size) -> core::Result<std::size_t> {
    const std::size_t n = std::min({size, next_size(), data.size()});
    if (n > 0) std::memcpy(out, data.data(), n);
    data.remove_prefix(n);
    return n;
  });
  Outcome outcome;
  for (;;) {
    auto record = reader.Read();
    if (!record) {
      outcome.error = record.error().message();
      return outcome;
    }
    if (!*record) return outcome;
    outcome.records.push_back(std::move(**record));
  }
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "csv reader: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);

  // The read sizes come from a generator seeded with a hash of the input, so
  // a saved input replays with the same sizes. A quarter of them are tiny,
  // the rest reach past the reader's buffer.
  std::uint64_t state = 14695981039346656037ull;
  for (const unsigned char c : data) state = (state ^ c) * 1099511628211ull;
  state |= 1;
  auto drawn = [&state]() -> std::size_t {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % 4 == 0 ? 1 + state / 4 % 3 : 1 + state / 4 % (2 * csv::Reader::kBufferSize);
  };

  const Outcome by_byte = ReadInSteps(data, [] { return std::size_t{1}; });
  const Outcome by_drawn_sizes = ReadInSteps(data, drawn);
  if (by_byte != by_drawn_sizes) Fail("one-byte reads and drawn read sizes disagree");

  const auto whole = csv::Parse(data);
  if (whole.has_value() == by_byte.error.has_value()) Fail("Parse and the reader disagree on success");
  if (whole && *whole != by_byte.records) Fail("Parse and the reader give different records");
  if (!whole && whole.error().message() != *by_byte.error) Fail("Parse and the reader give different errors");

  const auto list = csv::ParseList(data);
  if (list.has_value() != whole.has_value()) Fail("ParseList and Parse disagree on success");
  if (!list) {
    if (list.error().message() != whole.error().message()) Fail("ParseList and Parse give different errors");
    return 0;
  }
  if (list->size() != whole->size()) Fail("ParseList and Parse give different numbers of records");
  for (std::size_t r = 0; r < list->size(); ++r) {
    const csv::Record& record = (*whole)[r];
    if (list->width() != record.size()) Fail("ParseList and Parse give records of different widths");
    for (std::size_t f = 0; f < record.size(); ++f) {
      if (list->Field(r, f) != record[f]) Fail("ParseList and Parse give different fields");
    }
  }
  return 0;
}
