#pragma once
// The framing of an answer's body: where it ends, as the fields of its
// header that frame it (Content-Length, Transfer-Encoding) say, judged
// once, as HTTP/1.1 reads them, before the HTTP library reads the body.

#include <string>
#include <string_view>
#include <vector>

namespace elastic {

// One field of an answer's header as it came: its value trimmed of blanks,
// with the folded lines that continued it (lines beginning with a blank)
// joined to it by a blank.
struct HeaderField {
  std::string value;
  bool folded = false;  // a folded line with more than blanks continued it
};

// The fields of one answer's header that frame its body, in the order
// they came, and what its status line says. A plain value, owning what it
// holds.
struct AnswerFraming {
  int version = 11;  // of its status line: 10 for HTTP/1.0, 11, 20, ...
  long status = 0;
  std::vector<HeaderField> content_length;
  std::vector<HeaderField> transfer_encoding;
};

// Whether an answer with `status` has a body at all: not an interim 1xx
// answer, nor a 204 or a 304 (the library reads no body for those, nor
// any of their framing fields).
bool HasABody(long status);

// Why the body of an answer framed as `framing` cannot be left to the HTTP
// library, which would read it otherwise than HTTP/1.1 says, or wait for
// a close the service never meant to send: empty when it can be, and for
// an answer without a body. Its message names the field:
// - every Content-Length is digits, or a comma list of the same digits
//   (blanks around each, empty elements and leading zeros as HTTP/1.1
//   allows), every Content-Length field gives the same length, and that
//   length fits the library's signed 64-bit range (the library reads the
//   digits a value begins with, a sign and trailing bytes aside, takes the
//   last field, and waits for a close for a length it cannot hold);
// - a Transfer-Encoding does not go on in a folded line (the library reads
//   a field's first line alone), is a comma list of coding names without
//   parameters, and names chunked at most as its last coding (the library
//   reads the body as chunked wherever chunked stands; HTTP/1.1 only where
//   it is the last), and comes in no answer older than HTTP/1.1 (which has
//   no Transfer-Encoding).
// With a chunked Transfer-Encoding the body is read as chunked and its
// Content-Length counts for nothing, but a Content-Length is still judged.
std::string FramingProblem(const AnswerFraming& framing);

}  // namespace elastic
