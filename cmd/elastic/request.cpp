#include "cmd/elastic/request.h"

#include "cmd/elastic/utf8.h"

namespace elastic {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// The escape for an ASCII byte, or an empty view when it stands as itself.
std::string_view ShortEscape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return {};
  }
}

bool NeedsUnicodeEscape(char32_t c) {
  return c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029;
}

}  // namespace

SearchRequest TermQuery(std::string_view name) {
  return SearchRequest{.query = {.term = {.name = std::string(name)}}};
}

std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    if (r.length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (r.length == 1) {
      if (const std::string_view e = ShortEscape(static_cast<unsigned char>(r.value)); !e.empty()) {
        out += e;
      } else if (NeedsUnicodeEscape(r.value)) {
        AppendUnicodeEscape(out, r.value);
      } else {
        out += text[0];
      }
    } else if (NeedsUnicodeEscape(r.value)) {
      AppendUnicodeEscape(out, r.value);
    } else {
      out.append(text.substr(0, r.length));
    }
    text.remove_prefix(r.length);
  }
  out += '"';
  return out;
}

std::string ToJson(const SearchRequest& request) {
  std::string out = R"({"query":{"term":{"name.raw":)";
  out += JsonQuote(request.query.term.name);
  out += "}}}";
  return out;
}

}  // namespace elastic
