/*
 * Checks quoting, decoding and case folding against tables of inputs picked at the edges of each
 * rule. Bytes are spelled as hex escapes, so the expected results don't depend on the source
 * file's encoding.
 */
#include "lib/core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

TEST(Quote, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The split literals stop a hex escape from swallowing the letter after it, as in "\xFF" "a".
  // The control-byte case passes its length because it starts with a NUL.
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"aips.csv", "\"aips.csv\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"\xC2\x85", "\"\\u0085\""},
      {"\xFF" "a\xC3", "\"\\xffa\\xc3\""},
      {"a\xE2\x80\xA8" "b", "\"a\\u2028b\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"PackageLocationsEvents", "\"PackageLocationsEvents\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(DecodeRune, ValidAndInvalidSequences) {
  // The invalid rows cover empty input, a missing second byte, an overlong slash, a surrogate, a
  // value past U+10FFFF and a stray continuation byte.
  struct Case {
    std::string in;
    char32_t value;
    size_t length;
  } cases[] = {
      {"a", 'a', 1},          {"\xC3\xA9", 0xE9, 2},    {"\xE2\x80\xA8", 0x2028, 3}, {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"", 0, 0},             {"\xC3", 0, 0},          {"\xC0\xAF", 0, 0},         {"\xED\xA0\x80", 0, 0},
      {"\xF4\x90\x80\x80", 0, 0}, {"\x80", 0, 0},
  };
  for (const auto& c : cases) {
    const Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.length, c.length) << c.in;
    if (c.length != 0) {
      EXPECT_EQ(r.value, c.value) << c.in;
    }
  }
}

TEST(EqualsIgnoringCase, OnlyAsciiLettersFoldTogether) {
  // Also proves the function usable in constant expressions.
  static_assert(EqualsIgnoringCase("HTTPS", "https"));
  // "@" and "`" differ by 0x20 just as letter pairs do, yet must stay distinct.
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Location", "location", true}, {"", "", true},       {"http", "https", false},
      {"[::FFFF:1]", "[::ffff:1]", true}, {"\xC3\x89", "\xC3\xA9", false}, {"@", "`", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

}  // namespace
}  // namespace core
