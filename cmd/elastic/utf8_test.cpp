#include "cmd/elastic/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace elastic {
namespace {

TEST(DecodeRuneTest, DecodesValidSequencesAndRejectsOthers) {
  struct Case {
    std::string text;
    char32_t value;
    std::size_t length;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"a", 'a', 1},
      {std::string("\0", 1), 0, 1},
      {"\u00e9x", 0xE9, 2},
      {"\u2028", 0x2028, 3},
      {"\U0010FFFF", 0x10FFFF, 4},
      {"\x80", 0, 0},              // continuation byte alone
      {"\xc1\xbf", 0, 0},          // overlong two-byte form
      {"\xe0\x9f\xbf", 0, 0},      // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong four-byte form
      {"\xed\xbf\xbf", 0, 0},      // surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0},
      {"\xe2\x80", 0, 0},          // truncated
      {"\xe2\x28\xa1", 0, 0},      // bad continuation
  };
  for (const Case& c : cases) {
    const Rune r = DecodeRune(c.text);
    EXPECT_EQ(r.length, c.length) << testing::PrintToString(c.text);
    if (c.length != 0) {
      EXPECT_EQ(r.value, c.value) << testing::PrintToString(c.text);
    }
  }
}

TEST(ToValidUtf8Test, ReplacesEachInvalidByte) {
  EXPECT_EQ(ToValidUtf8(""), "");
  EXPECT_EQ(ToValidUtf8("plain \u00e9\U0001F600"), "plain \u00e9\U0001F600");
  EXPECT_EQ(ToValidUtf8("a\xff" "b"), "a\uFFFD" "b");
  EXPECT_EQ(ToValidUtf8("\xe2\x82"), "\uFFFD\uFFFD");
  EXPECT_EQ(ToValidUtf8("\xed\xa0\x80!"), "\uFFFD\uFFFD\uFFFD!");
}

}  // namespace
}  // namespace elastic
