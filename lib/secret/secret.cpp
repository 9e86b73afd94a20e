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

// The ways one character (or one byte that is not UTF-8) of a value may
// appear in an error text.
using Forms = std::vector<std::string>;

// The bytes of the character (or byte that is not UTF-8) `text` begins
// with: one unit of a value.
std::size_t UnitLength(std::string_view text) {
  const core::Rune rune = core::DecodeRune(text);
  return rune.length == 0 ? 1 : rune.length;
}

// How many units of `value` show its first `bytes` bytes.
std::size_t UnitsThrough(std::string_view value, std::size_t bytes) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < bytes; ++units) at += UnitLength(value.substr(at));
  return units;
}

std::vector<Forms> FormsOf(std::string_view value) {
  std::vector<Forms> units;
  while (!value.empty()) {
    const core::Rune rune = core::DecodeRune(value);
    const std::size_t length = UnitLength(value);
    const std::string bytes(value.substr(0, length));
    Forms forms{bytes};
    const std::string quoted = core::Quote(bytes);
    forms.push_back(quoted.substr(1, quoted.size() - 2));
    if (rune.length == 0) {
      forms.push_back(Hex("\\x%02X", static_cast<unsigned char>(bytes[0])));
      forms.push_back("?");
    } else if (rune.value < 0x20 || rune.value == 0x7F) {
      forms.push_back(Hex("\\%04X", static_cast<unsigned>(rune.value)));
    }
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    units.push_back(std::move(forms));
    value.remove_prefix(length);
  }
  return units;
}

// A byte that words are made of: a letter, a digit, "_", or a byte of a
// character past ASCII.
bool IsWordByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  const auto lower = static_cast<unsigned char>(b | 0x20);
  return b >= 0x80 || b == '_' || (b >= '0' && b <= '9') || (lower >= 'a' && lower <= 'z');
}

// Whether a place of `text` that begins or ends at `at` cuts a word there.
bool CutsWordAt(std::string_view text, std::size_t at) {
  return at > 0 && at < text.size() && IsWordByte(text[at - 1]) && IsWordByte(text[at]);
}

// Whether `text` goes on at `at` as after a quoted value cut short: with
// "..." or the closing quote.
bool CutShortAt(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  return rest.starts_with("...") || rest.starts_with('\'') || rest.starts_with('`') || rest.starts_with('"');
}

// The end of the longest stretch of `text` from `start` that shows the
// units in turn, each in any of its forms, and cuts no word where it ends:
// all of them, or at least the first `least` where the text cuts them
// short there (CutShortAt); npos when there is none.
std::size_t MatchEnd(std::string_view text, std::size_t start, const std::vector<Forms>& units, std::size_t least) {
  std::size_t longest = std::string_view::npos;
  std::vector<std::size_t> ends{start};
  std::vector<std::size_t> next;
  for (std::size_t shown = 1; shown <= units.size(); ++shown) {
    next.clear();
    for (const std::size_t at : ends) {
      for (const std::string& form : units[shown - 1]) {
        if (text.substr(at).starts_with(form)) next.push_back(at + form.size());
      }
    }
    if (next.empty()) break;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    ends.swap(next);
    if (shown < least) continue;
    for (const std::size_t end : ends) {
      if (CutsWordAt(text, end) || (shown < units.size() && !CutShortAt(text, end))) continue;
      if (longest == std::string_view::npos || end > longest) longest = end;
    }
  }
  return longest;
}

bool Holds(std::string_view value, std::string_view password) {
  return !password.empty() && value.find(password) != std::string_view::npos;
}

}  // namespace

void Blank(char* text, std::optional<ByteRange> range) {
  if (text == nullptr || !range) return;
  const std::size_t length = std::strlen(text);
  if (range->offset > length || range->size > length - range->offset) return;
  std::memset(text + range->offset, 'x', range->size);
}

std::string Shown(std::string_view value, std::string_view password) {
  return Holds(value, password) ? std::string(kShown) : std::string(value);
}

std::string HideEchoes(std::string text, std::string_view value, std::string_view password) {
  if (!Holds(value, password)) return text;
  const std::vector<Forms> units = FormsOf(value);
  // A text may cut a long value short; a leading part that holds the
  // password is the value's echo too.
  const std::size_t least = UnitsThrough(value, value.find(password) + password.size());
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = CutsWordAt(text, i) ? std::string_view::npos : MatchEnd(text, i, units, least);
    if (end == std::string_view::npos) {
      out += text[i++];
    } else {
      out += kShown;
      i = end;
    }
  }
  return out;
}

}  // namespace secret
