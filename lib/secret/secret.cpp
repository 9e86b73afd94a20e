/*
 * Hides a password in two settings: Blank overwrites it in place in a C string, while the scrub
 * functions replace it in a message. Scrub has FormsOf list the renderings of each password
 * character, then tries MatchEnd at every position of the text; ScrubVerbatim searches for the
 * exact bytes alone.
 */
#include "lib/secret/secret.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/core/text.h"

namespace secret {
namespace {

constexpr std::string_view kShown = "***";

std::string Hex(const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// The ways one character (or one byte that is not UTF-8) of a password may
// appear in an error text.
using Forms = std::vector<std::string>;

std::vector<Forms> FormsOf(std::string_view password) {
  std::vector<Forms> units;
  while (!password.empty()) {
    const core::Rune rune = core::DecodeRune(password);
    // An undecodable byte has length 0 and is taken as a unit of one byte, which also keeps the
    // loop moving.
    const std::size_t length = rune.length == 0 ? 1 : rune.length;
    const std::string bytes(password.substr(0, length));
    Forms forms{bytes};
    const std::string quoted = core::Quote(bytes);
    // Drops the quotation marks that Quote puts around the text.
    forms.push_back(quoted.substr(1, quoted.size() - 2));
    if (rune.length == 0) {
      forms.push_back(Hex("\\x%02X", static_cast<unsigned char>(bytes[0])));
      forms.push_back("?");
    } else if (rune.value < 0x20 || rune.value == 0x7F) {
      forms.push_back(Hex("\\%04X", static_cast<unsigned>(rune.value)));
    }
    std::sort(forms.begin(), forms.end());
    // An ordinary character quotes to itself, so "p" is left with a single form.
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    units.push_back(std::move(forms));
    password.remove_prefix(length);
  }
  return units;
}

// The end of the longest stretch of `text` from `start` that shows every
// unit in turn, each in any of its forms; npos when there is none.
std::size_t MatchEnd(std::string_view text, std::size_t start, const std::vector<Forms>& units) {
  // Forms can overlap, so all possible ends are kept. For a password of two backslashes and a text
  // of three, the first unit ends at 1 or 2 and the second at 2 or 3; the result is 3.
  std::vector<std::size_t> ends{start};
  std::vector<std::size_t> next;
  for (const Forms& forms : units) {
    next.clear();
    for (const std::size_t at : ends) {
      for (const std::string& form : forms) {
        if (text.substr(at).starts_with(form)) next.push_back(at + form.size());
      }
    }
    if (next.empty()) return std::string_view::npos;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    ends.swap(next);
  }
  return ends.back();
}

}  // namespace

void Blank(char* text, std::optional<ByteRange> range) {
  if (text == nullptr || !range) return;
  const std::size_t length = std::strlen(text);
  // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids an
  // overflowing sum. For "abc", offset 2 with size 2 fails, as 2 > 1.
  if (range->offset > length || range->size > length - range->offset) return;
  std::memset(text + range->offset, 'x', range->size);
}

std::string Scrub(std::string text, std::string_view password) {
  // Without units MatchEnd would return its own start, and the loop below would never advance.
  if (password.empty()) return text;
  const std::vector<Forms> units = FormsOf(password);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = MatchEnd(text, i, units);
    if (end == std::string_view::npos) {
      out += text[i++];
    } else {
      out += kShown;
      i = end;
    }
  }
  return out;
}

std::string ScrubVerbatim(std::string text, std::string_view password) {
  if (password.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(password, pos)) != std::string::npos) {
    text.replace(pos, password.size(), kShown);
    // Steps past the replacement; otherwise a password of "*" would match inside it forever.
    pos += kShown.size();
  }
  return text;
}

}  // namespace secret
