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

// The forms of `bytes`, one unit: as it is, as this system's own quoting
// writes it, and as the database server escapes it.
Forms FormsOf(std::string_view bytes) {
  const core::Rune rune = core::DecodeRune(bytes);
  Forms forms{std::string(bytes)};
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
  return forms;
}

// One unit of a value and the ways a text may show it: whole, in any of
// `forms`, or, where the text cuts the value inside a character of several
// bytes, its first j bytes alone, each then a byte that is not UTF-8
// (`cut[j - 1]`, a unit a byte).
struct Unit {
  std::size_t end = 0;  // the offset in the value just past this unit
  Forms forms;
  std::vector<std::vector<Forms>> cut;
};

std::vector<Unit> UnitsOf(std::string_view value) {
  std::vector<Unit> units;
  for (std::size_t at = 0; at < value.size();) {
    const std::string_view bytes = value.substr(at, UnitLength(value.substr(at)));
    Unit unit{at + bytes.size(), FormsOf(bytes), {}};
    for (std::size_t shown = 1; shown < bytes.size(); ++shown) {
      std::vector<Forms> part;
      for (std::size_t b = 0; b < shown; ++b) part.push_back(FormsOf(bytes.substr(b, 1)));
      unit.cut.push_back(std::move(part));
    }
    at = unit.end;
    units.push_back(std::move(unit));
  }
  return units;
}

// The places of `text` just past a showing of the unit of `forms` that
// begins at one of `starts`, in order, each once.
std::vector<std::size_t> Past(std::string_view text, const std::vector<std::size_t>& starts, const Forms& forms) {
  std::vector<std::size_t> ends;
  for (const std::size_t at : starts) {
    for (const std::string& form : forms) {
      if (text.substr(at).starts_with(form)) ends.push_back(at + form.size());
    }
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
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
// "...", the closing quote, or nothing (a text cut short itself).
bool CutShortAt(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  return rest.empty() || rest.starts_with("...") || rest.starts_with('\'') || rest.starts_with('`') ||
         rest.starts_with('"');
}

// The end of the longest stretch of `text` from `start` that shows the
// value of `units`, each unit in any of its forms, and cuts no word where
// it ends: the whole value, or, where the text cuts it short there
// (CutShortAt), a leading part of it longer than `safe` bytes, which may
// end inside a character; npos when there is none.
std::size_t MatchEnd(std::string_view text, std::size_t start, const std::vector<Unit>& units, std::size_t safe) {
  std::size_t longest = std::string_view::npos;
  const auto take = [&](std::size_t end, bool cut_short) {
    if (CutsWordAt(text, end) || (cut_short && !CutShortAt(text, end))) return;
    if (longest == std::string_view::npos || end > longest) longest = end;
  };
  std::vector<std::size_t> ends{start};
  std::size_t shown = 0;  // the bytes of the value that `ends` show
  for (std::size_t u = 0; u < units.size(); ++u) {
    const Unit& unit = units[u];
    for (std::size_t bytes = 1; bytes <= unit.cut.size(); ++bytes) {
      if (shown + bytes <= safe) continue;
      std::vector<std::size_t> part = ends;
      for (const Forms& forms : unit.cut[bytes - 1]) part = Past(text, part, forms);
      for (const std::size_t end : part) take(end, true);
    }
    ends = Past(text, ends, unit.forms);
    if (ends.empty()) break;
    shown = unit.end;
    if (u + 1 < units.size() && shown <= safe) continue;
    for (const std::size_t end : ends) take(end, u + 1 < units.size());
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
  // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids an
  // overflowing sum. For "abc", offset 2 with size 2 fails, as 2 > 1.
  if (range->offset > length || range->size > length - range->offset) return;
  std::memset(text + range->offset, 'x', range->size);
}

std::string Shown(std::string_view value, std::string_view password) {
  return Holds(value, password) ? std::string(kShown) : std::string(value);
}

std::string HideEchoes(std::string text, std::string_view value, std::string_view password) {
  if (!Holds(value, password)) return text;
  const std::vector<Unit> units = UnitsOf(value);
  // A text may cut a long value short; a leading part that shows any byte
  // of the password is the value's echo too, and goes whole. One that ends
  // before the password begins shows none of it.
  const std::size_t safe = value.find(password);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = CutsWordAt(text, i) ? std::string_view::npos : MatchEnd(text, i, units, safe);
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
