#include "lib/csv/space.h"

#include "lib/core/text.h"

namespace csv {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace
std::size_t LeadingSpaceLength(std::string_view text) {
  const core::Rune c = core::DecodeRune(text);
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
  const core::Rune c = core::DecodeRune(text.substr(start));
  return c.length == text.size() - start && IsSpace(c.value) ? c.length : 0;
}

std::string_view TrimSpace(std::string_view text) {
  while (const std::size_t n = LeadingSpaceLength(text)) text.remove_prefix(n);
  while (const std::size_t n = TrailingSpaceLength(text)) text.remove_suffix(n);
  return text;
}

}  // namespace csv
