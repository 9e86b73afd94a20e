#include "cmd/elastic/utf8.h"

namespace elastic {

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    if (r.length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, r.length));
      text.remove_prefix(r.length);
    }
  }
  return out;
}

}  // namespace elastic
