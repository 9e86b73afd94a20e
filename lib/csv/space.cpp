#include "lib/csv/space.h"

namespace csv {
namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;  // 0 when the bytes are not valid UTF-8
};

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the code point that `text` begins with. Overlong forms, surrogates
// and values past U+10FFFF are rejected, as are truncated sequences.
CodePoint DecodeFirst(std::string_view text) {
  if (text.empty()) return {0, 0};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80;   // bounds of the second byte, which exclude
  unsigned char high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < low || b1 > high) return {0, 0};
  value = (value << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(b)) return {0, 0};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length};
}

}  // namespace

std::size_t LeadingSpaceLength(std::string_view text) {
  const CodePoint c = DecodeFirst(text);
  return c.length > 0 && IsSpace(c.value) ? c.length : 0;
}

std::size_t TrailingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  // The last character starts at the nearest byte that is not a
  // continuation byte, at most four bytes back; it counts only when its
  // encoding runs exactly to the end.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && IsContinuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  const CodePoint c = DecodeFirst(text.substr(start));
  return c.length == text.size() - start && IsSpace(c.value) ? c.length : 0;
}

std::string_view TrimSpace(std::string_view text) {
  while (const std::size_t n = LeadingSpaceLength(text)) text.remove_prefix(n);
  while (const std::size_t n = TrailingSpaceLength(text)) text.remove_suffix(n);
  return text;
}

}  // namespace csv
