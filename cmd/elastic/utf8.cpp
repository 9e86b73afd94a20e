#include "cmd/elastic/utf8.h"

namespace elastic {

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Valid text is copied a run at a time, up to each byte replaced.
  std::size_t run = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    if (const Rune r = DecodeRune(text.substr(at)); r.length != 0) {
      at += r.length;
      continue;
    }
    out.append(text.substr(run, at - run)).append("\xEF\xBF\xBD");
    run = ++at;
  }
  return out.append(text.substr(run));
}

}  // namespace elastic
