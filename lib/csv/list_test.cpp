#include "lib/csv/list.h"

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// The record-by-record rules are checked against the streaming reader's in
// reader_test.cpp; these are the compact form's own promises.

namespace csv {
namespace {

// Fields of all kinds: bare, quoted with commas, doubled quotes and CR LF
// inside, empty, on records after empty lines.
constexpr std::string_view kInput = "aip-1,\"a,\"\"b\"\"\r\nc\",\n\n\"\",x,\r\naip-3,,\"z\"\n";

std::vector<std::string> Flat(const List& list) {
  std::vector<std::string> fields;
  for (std::size_t r = 0; r < list.size(); ++r) {
    for (std::size_t f = 0; f < list.width(); ++f) fields.emplace_back(list.Field(r, f));
  }
  return fields;
}

TEST(List, ShapeAndFields) {
  auto list = ParseList(kInput);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_FALSE(list->empty());
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ(list->width(), 3u);
  EXPECT_EQ((*list)[1].size(), 3u);
  EXPECT_EQ((*list)[0][1], "a,\"b\"\nc");
  EXPECT_EQ(Flat(*list), (std::vector<std::string>{"aip-1", "a,\"b\"\nc", "", "", "x", "", "aip-3", "", "z"}));

  for (const std::string_view empty : {"", "\n\r\n\n"}) {
    SCOPED_TRACE(testing::PrintToString(empty));
    auto none = ParseList(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(none->size(), 0u);
    EXPECT_EQ(none->width(), 0u);
  }
}

// Every field's bytes are held once, back to back: each field starts where
// the one before it ends, and together they take no more than the input.
TEST(List, FieldsShareOneBuffer) {
  auto list = ParseList(kInput);
  ASSERT_TRUE(list);
  const char* next = list->Field(0, 0).data();
  std::size_t total = 0;
  for (std::size_t r = 0; r < list->size(); ++r) {
    for (std::size_t f = 0; f < list->width(); ++f) {
      const std::string_view field = list->Field(r, f);
      EXPECT_EQ(field.data(), next) << "record " << r << ", field " << f;
      next = field.data() + field.size();
      total += field.size();
    }
  }
  EXPECT_LE(total, kInput.size());
}

// Views taken before the list is moved stay valid and unchanged after it,
// and the list may be read from several threads at once.
TEST(List, ViewsOutliveMovesAndServeThreads) {
  auto read = ParseList(kInput);
  ASSERT_TRUE(read);
  const std::vector<std::string> expected = Flat(*read);
  const std::string_view before = read->Field(0, 1);

  List moved(std::move(*read));
  List assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.Field(0, 1).data(), before.data());
  EXPECT_EQ(before, "a,\"b\"\nc");

  std::vector<std::vector<std::string>> seen(4);
  std::vector<std::thread> threads;
  for (auto& out : seen) threads.emplace_back([&assigned, &out] { out = Flat(assigned); });
  for (std::thread& t : threads) t.join();
  for (const auto& out : seen) EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace csv
