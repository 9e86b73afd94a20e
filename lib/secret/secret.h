#pragma once
// Keeping passwords out of what a program shows: out of its error texts,
// which may quote back an input that holds the password, and out of the
// process list, by overwriting the password in the argument memory the
// process was started with.
//
// Only a text that quotes an input back can show a password: a server or a
// library is given the password to use, never to repeat. So a text is left
// as it was written, and an input that holds the password is taken out of
// it whole, also where the text cuts it short inside the password, never
// letter by letter: a gap the size of a few letters in a well-known message
// would give those letters away.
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

// `value`, an input that an error text of this program is about to quote
// back, as it may be shown: "***" in place of the whole of it where it
// holds the bytes of `password` anywhere, else `value` itself. An empty
// password is held by nothing.
std::string Shown(std::string_view value, std::string_view password);

// `text`, written by another party that may quote `value` back (a server
// naming the database it was given, a file error naming the path), with
// `value` taken out as Shown takes it out: where `value` holds `password`,
// every place that shows the whole of `value`, or a leading part of it that
// reaches into the password by at least one byte where the text cuts the
// value short (followed by "...", a closing quote or the text's end, as in
// "Incorrect database name 'aaaa...'"), becomes "***"; a leading part that
// ends before the password begins shows none of it and stays, as does the
// rest of the text. The part may end inside a character of several bytes,
// its first bytes then shown each as a byte that is not UTF-8. A
// place shows `value` as it is or as error texts
// render each of its characters: escaped the way this system's own quoting
// escapes it (a backslash before `"` and `\`, C escapes, \xhh, \uhhhh,
// \Uhhhhhhhh), the way the database server escapes it (\XXXX for a control
// character, \xHH for a byte that is not UTF-8), or, for a byte that is not
// UTF-8, as "?"; the forms may mix within one place. Only a place that
// cuts no word of the text in two counts (letters, digits, "_" and bytes
// past ASCII make words), so the text's own words keep every letter.
std::string HideEchoes(std::string text, std::string_view value, std::string_view password);

}  // namespace secret
