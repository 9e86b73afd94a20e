#pragma once
// Keeping passwords out of what a program shows: out of its error texts, in
// whatever form a text renders the password, and out of the process list,
// by overwriting the password in the argument memory the process was
// started with.
//
// Every function here is a plain function of its arguments: safe to call
// from any thread at once, as long as no two calls write the same memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace secret {

// A byte range inside a string.
struct ByteRange {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Overwrites, in place, the `range` of the NUL-terminated string `text`
// with 'x', leaving its length and every other byte as they were. Meant for
// the argument memory the process was started with, which is what the
// process list shows. Does nothing for a null pointer, no range, or a range
// that reaches past the string's end.
void Blank(char* text, std::optional<ByteRange> range);

// `text` with every place that shows `password` replaced by "***": the
// password as it is, and as error texts render it: each character either as
// it is or escaped the way this system's own quoting escapes it (a
// backslash before `"` and `\`, C escapes, \xhh, \uhhhh, \Uhhhhhhhh), the
// way the database server escapes it (\XXXX for a control character, \xHH
// for a byte that is not UTF-8), or, for a byte that is not UTF-8, as "?".
// The forms may mix within one place. An empty password leaves the text
// as it is.
std::string Scrub(std::string text, std::string_view password);

// `text` with every verbatim occurrence of `password` replaced by "***";
// for texts that are about to be quoted, so that quoting cannot merge the
// password's bytes with its neighbours.
std::string ScrubVerbatim(std::string text, std::string_view password);

}  // namespace secret
