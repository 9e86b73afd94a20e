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

std::vector<Forms> FormsOf(std::string_view value) {
  std::vector<Forms> units;
  while (!value.empty()) {
    const core::Rune rune = core::DecodeRune(value);
    const std::size_t length = rune.length == 0 ? 1 : rune.length;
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

// A byte that words are made of: a letter, a digit, "_", or one of a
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

// The end of the longest stretch of `text` from `start` that shows every
// unit in turn, each in any of its forms, and cuts no word where it ends;
// npos when there is none.
std::size_t MatchEnd(std::string_view text, std::size_t start, const std::vector<Forms>& units) {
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
  for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
    if (!CutsWordAt(text, *end)) return *end;
  }
  return std::string_view::npos;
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
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = CutsWordAt(text, i) ? std::string_view::npos : MatchEnd(text, i, units);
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
