#include "lib/csv/space.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace csv {
namespace {

TEST(Space, WhiteSpaceCodePoints) {
  const std::vector<char32_t> spaces = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                                        0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t c : spaces) EXPECT_TRUE(IsSpace(c)) << std::hex << static_cast<unsigned>(c);
  // Neighbours of each range, and look-alikes without the property.
  const std::vector<char32_t> others = {0x00,   0x08,   0x0E,   0x1C,   0x1F,   0x21,   0x84,   0x86,
                                        0x9F,   0xA1,   0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x2027,
                                        0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF};
  for (const char32_t c : others) EXPECT_FALSE(IsSpace(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Space, TrimSpace) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a\r\n", "a"},
      {"\xC2\xA0" "a\xC2\xA0", "a"},                        // no-break space
      {"\xC2\x85" "a\xC2\x85", "a"},                        // next line
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A" "a\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "a"},
      {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // zero-width space is not white space
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},             // byte-order mark is not either
      {"\x1F" "a\x1C", "\x1F" "a\x1C"},
      // Bytes that are not valid UTF-8 stop the trimming.
      {"\x85" "a\xA0", "\x85" "a\xA0"},                     // lone continuation bytes
      {"\xC0\xA0" "a\xC0\xA0", "\xC0\xA0" "a\xC0\xA0"},     // overlong space
      {"\xE0\x80\xA0" "a", "\xE0\x80\xA0" "a"},             // overlong space, three bytes
      {"a\xE2\x80\x80\x80", "a\xE2\x80\x80\x80"},           // stray byte after a space
      {"a\xE2\x80", "a\xE2\x80"},                           // truncated
      {" \xFF ", "\xFF"},
      {"\xC2\xA0", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << "input: " << c.in;
}

TEST(Space, LeadingAndTrailingLength) {
  EXPECT_EQ(LeadingSpaceLength("\xE3\x80\x80x"), 3u);
  EXPECT_EQ(LeadingSpaceLength("x "), 0u);
  EXPECT_EQ(LeadingSpaceLength(""), 0u);
  EXPECT_EQ(TrailingSpaceLength("x\xC2\xA0"), 2u);
  EXPECT_EQ(TrailingSpaceLength(" x"), 0u);
  EXPECT_EQ(TrailingSpaceLength(""), 0u);
}

}  // namespace
}  // namespace csv
