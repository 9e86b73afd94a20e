#pragma once
// UTF-8 decoding for the request writer and the answer decoder, which both
// treat every byte that does not begin a valid sequence as one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace elastic {

// One decoded character: its code point and its length in bytes, or a
// length of 0 when the bytes at the start are not valid UTF-8.
struct Rune {
  char32_t value = 0;
  std::size_t length = 0;
};

// Decodes the character that `text` begins with. Overlong forms, surrogates,
// values past U+10FFFF and truncated sequences are not valid.
Rune DecodeRune(std::string_view text);

// `text` with every byte that does not begin a valid sequence (and is not
// inside one) replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);

}  // namespace elastic
