#pragma once
// Unicode white space over UTF-8 text: the test the report writer uses to
// decide whether a field's first character forces quotes, and the trimming
// that turns an AIP-list field into a search name.

#include <cstddef>
#include <string_view>

namespace csv {

// True for the code points with the Unicode White_Space property: U+0009 to
// U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
constexpr bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  if (c < 0x1680) return c == 0x85 || c == 0xA0;
  if (c == 0x1680 || c == 0x202F || c == 0x205F || c == 0x3000) return true;
  return (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029;
}

// Byte length of the white-space character that `text` begins with, or 0
// when its first character is not white space. Bytes that are not valid
// UTF-8 are never white space.
std::size_t LeadingSpaceLength(std::string_view text);

// Byte length of the white-space character that `text` ends with, or 0.
std::size_t TrailingSpaceLength(std::string_view text);

// `text` without its leading and trailing white space; a view into `text`.
std::string_view TrimSpace(std::string_view text);

}  // namespace csv
