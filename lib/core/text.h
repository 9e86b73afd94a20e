#pragma once
// Text helpers every layer shares: UTF-8 decoding and the quoted form in
// which messages show names and values.

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// One decoded character: its code point and its length in bytes, or a
// length of 0 when the bytes at the start are not valid UTF-8.
struct Rune {
  char32_t value = 0;
  std::size_t length = 0;
};

// Decodes the character that `text` begins with. Overlong forms, surrogates,
// values past U+10FFFF and truncated sequences are not valid.
Rune DecodeRune(std::string_view text);

// `text` in double quotes, with a backslash before a double quote or a
// backslash, C escapes for \a \b \f \n \r \t \v, and \xHH, \uHHHH or
// \UHHHHHHHH for a byte that is not UTF-8 or a character that cannot be
// printed. Printable characters, ASCII or not, stand as they are.
std::string Quote(std::string_view text);

// Whether `a` and `b` are the same text with ASCII letters compared without
// regard to case (as protocol names, header names and host names are).
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace core
