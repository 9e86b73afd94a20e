#include "cmd/elastic/framing.h"

#include <algorithm>

#include "lib/core/text.h"

namespace elastic {

namespace {

// How much of a field's value a message shows.
constexpr std::size_t kShown = 200;

// The largest length the library holds, a signed 64-bit one, in digits.
constexpr std::string_view kLargest = "9223372036854775807";

std::string Shown(std::string_view value) { return core::Quote(value.substr(0, kShown)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == text.npos;
}

// A token, as field values spell names: letters, digits and
// !#$%&'*+-.^_`|~.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !IsDigit(c) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string_view TrimOptionalSpace(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == text.npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The elements of a comma list, each trimmed of blanks, the empty ones
// left out (as lists allow them).
std::vector<std::string_view> Elements(std::string_view list) {
  std::vector<std::string_view> elements;
  for (;;) {
    const auto comma = list.find(',');
    if (const std::string_view element = TrimOptionalSpace(list.substr(0, comma)); !element.empty()) {
      elements.push_back(element);
    }
    if (comma == list.npos) return elements;
    list.remove_prefix(comma + 1);
  }
}

// `digits` without its leading zeros ("0" for zero).
std::string_view Significant(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == digits.npos ? digits.substr(digits.size() - 1) : digits.substr(first);
}

// The length one Content-Length field gives, in significant digits; empty
// when its value is not digits or a list of the same digits.
std::string_view LengthOf(const HeaderField& field) {
  std::string_view length;
  for (const std::string_view element : Elements(field.value)) {
    if (!IsDigits(element)) return {};
    const std::string_view value = Significant(element);
    if (!length.empty() && value != length) return {};
    length = value;
  }
  return length;
}

std::string ContentLengthProblem(const std::vector<HeaderField>& fields) {
  std::string_view length;
  const HeaderField* first = nullptr;
  for (const HeaderField& field : fields) {
    const std::string_view own = LengthOf(field);
    if (own.empty()) {
      return "the answer's Content-Length " + Shown(field.value) +
             " is not a length (digits, or a list of the same digits)";
    }
    if (own.size() > kLargest.size() || (own.size() == kLargest.size() && own > kLargest)) {
      return "the answer's Content-Length " + Shown(field.value) +
             " is past the largest length the HTTP client can hold (" + std::string(kLargest) + ")";
    }
    if (first != nullptr && own != length) {
      return "the answer's Content-Length fields disagree: " + Shown(first->value) + ", then " + Shown(field.value);
    }
    if (first == nullptr) first = &field;
    length = own;
  }
  return {};
}

std::string TransferEncodingProblem(const AnswerFraming& framing) {
  if (framing.transfer_encoding.empty()) return {};
  std::string whole;
  for (const HeaderField& field : framing.transfer_encoding) {
    if (field.folded) {
      return "the answer's Transfer-Encoding goes on in a folded line, which the HTTP client cannot read";
    }
    if (!whole.empty()) whole += ", ";
    whole += field.value;
  }
  if (framing.version < 11) {
    return "the answer's Transfer-Encoding " + Shown(whole) + " comes in an HTTP/" +
           std::to_string(framing.version / 10) + "." + std::to_string(framing.version % 10) +
           " answer, which has no Transfer-Encoding, so its framing cannot be trusted";
  }
  // The library splits the list at every comma (a quoted parameter's
  // too) and takes every element named chunked, wherever it stands, for
  // the framing: only plain names read alike.
  const std::vector<std::string_view> codings = Elements(whole);
  if (!std::ranges::all_of(codings, IsToken)) {
    return "the answer's Transfer-Encoding " + Shown(whole) + " is not a list of coding names (without parameters)";
  }
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (core::EqualsIgnoringCase(codings[i], "chunked")) {
      return "the answer's Transfer-Encoding " + Shown(whole) +
             " names chunked before its last coding, which HTTP/1.1 does not allow and the HTTP client would read as "
             "the framing";
    }
  }
  return {};
}

}  // namespace

bool HasABody(long status) { return status / 100 != 1 && status != 204 && status != 304; }

std::string FramingProblem(const AnswerFraming& framing) {
  if (!HasABody(framing.status)) return {};
  if (std::string problem = TransferEncodingProblem(framing); !problem.empty()) return problem;
  return ContentLengthProblem(framing.content_length);
}

}  // namespace elastic
