/*
 * Decodes UTF-8 strictly and builds the quoted form on top of it. Quote takes one rune at a time
 * from DecodeRune, then copies its bytes, uses a short escape or falls back to hex. A length of 0
 * from the decoder makes Quote escape a single byte and try again at the next, so it advances on
 * any input.
 */
#include "lib/core/text.h"

#include <cstdio>

namespace core {
namespace {

// Printable as messages show text: not a control, not a format character,
// not a line or paragraph separator, not a space other than the ASCII one.
bool Printable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0xA0) return false;
  if (c == 0xAD || c == 0x1680 || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
      c == 0xFEFF) {
    return false;
  }
  // Spaces of special widths, zero-width characters and direction marks.
  if (c >= 0x2000 && c <= 0x200F) return false;
  return true;
}

// `digits` is a minimum, padded with zeros. The longest use, \U with eight digits, takes 10
// characters and fits the buffer.
void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

}  // namespace

// The lead byte gives the length and top bits, and each later byte adds six: E2 82 AC goes 0x2,
// 0x82, 0x20AC.
Rune DecodeRune(std::string_view text) {
  if (text.empty()) return {};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80;   // bounds of the second byte, which exclude
  unsigned char high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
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
    return {};
  }
  // Must come before the loop, which indexes up to `length` - 1.
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (i == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return {};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length};
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    if (r.length == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    switch (r.value) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (Printable(r.value)) {
          out.append(text.substr(0, r.length));
        } else if (r.value < 0x80) {
          AppendHex(out, "\\x", r.value, 2);
        } else if (r.value <= 0xFFFF) {
          AppendHex(out, "\\u", r.value, 4);
        } else {
          AppendHex(out, "\\U", r.value, 8);
        }
    }
    text.remove_prefix(r.length);
  }
  out += '"';
  return out;
}

}  // namespace core
