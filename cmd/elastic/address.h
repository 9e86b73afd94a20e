#pragma once
// The address of a request, read once into its parts, and every rule about
// it decided from those parts: whether a request may be sent to it, how it
// is shown, where a redirect from it leads, whether its credentials go
// along, and whether its host is the loopback.
//
// The reading is the URL grammar's: a scheme and ":", then after "//" the
// authority, which ends at the first "/", "?" or "#"; then the path, "?"
// and the query, "#" and the fragment. In the authority the user
// information ends at its "@" (the user name at its first ":", the
// password after that ":"), an IPv6 host stands in brackets, and the
// digits after the last ":" are the port. The user information holds no
// "@" of its own: the HTTP library ends it at the first, other readers at
// the last, so an authority with two is refused. On every address the HTTP
// library accepts with "//" after its scheme and one "@" at most in its
// authority, this reads the same parts as the library does; only the
// spelling may differ, as the library gives the scheme in lower case, the
// host with its percent escapes and its zone decoded, the port without
// leading zeros and the path without "." and ".." segments. Where the
// library would still read another user, password, scheme, host or port,
// AddressProblem refuses the address.
//
// Plain functions of their arguments: safe to call from any thread at once.

#include <optional>
#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "lib/secret/secret.h"

namespace elastic {

// The parts of one address, as views into the text it was read from, which
// must outlive them. An absent part is empty (or has no value); the query
// keeps its "?" and the fragment its "#", so that "x?" has the query "?".
// A plain value: copies may be read on any number of threads at once.
struct Address {
  std::string_view scheme;                   // without its ":"; empty when there is none
  std::optional<std::string_view> authority;  // between "//" and the path
  std::optional<std::string_view> user_info;  // before the authority's last "@"
  std::string_view user;                      // the user information up to its first ":"
  std::optional<std::string_view> password;   // the user information after that ":"
  std::string_view host;                      // "[...]" for an IPv6 address, its zone included
  std::string_view port;                      // the digits after the host's ":", maybe none
  std::string_view path;
  std::string_view query;     // "?..."
  std::string_view fragment;  // "#..."
};

// `text` read into its parts. Fails, with the reason, when it has no
// authority (nothing but "//" after the scheme makes one) or its authority
// cannot be read: a second "@", an IPv6 host without its closing "]" or
// with more than a port after it, a ":" left in the host, or a port that
// is not digits.
// Scheme, user information and host are not checked further.
core::Result<Address> ReadAddress(std::string_view text);

// Why no request may be sent to `text`, decided before anything is: a
// scheme other than http or https in any letter case (`unsupported
// protocol scheme "SCHEME"`, the letters before its first ":"), no host
// after "//" (`no host in the address`), an authority that cannot be read
// (an unencoded "@" in the user information named first), an address the
// HTTP library's URL parser refuses, with the reason it gives in this
// program's words (a port past 65535, a host name that is none, an "@"
// inside the brackets of an IPv6 host, a blank or a control character
// where the library takes none unencoded, ...), one from which it would
// read another user, password, scheme, host or port than the parts read
// here (naming the part, not its value), or a host written outside ASCII,
// which the library cannot convert here. One that
// cannot be read because a password holds "/", "?" or "#" (the authority
// then ends inside it) says so, naming no part of it. Empty when a request
// may be tried.
std::string AddressProblem(std::string_view text);

// The widest range the HTTP library could take for the password of `text`:
// from the first ":" of what follows the scheme and its slashes (or of the
// whole text, without a scheme) to the last "@" of the text; none when
// there is no such ":" or no "@" after it.
std::optional<secret::ByteRange> WidestPasswordRange(std::string_view text);

// Where the password of `text` sits, as it is blanked for showing: the
// password part of an address a request may be sent to (AddressProblem
// finds none), none without one; for any other text, whose password cannot
// be told exactly, WidestPasswordRange. Meant for the argument memory the
// process list shows (secret::Blank) as much as for shown text.
std::optional<secret::ByteRange> PasswordRange(std::string_view text);

// `text` with `password` (a range of it, or none) replaced by "xxxxx".
std::string Redact(std::string_view text, std::optional<secret::ByteRange> password);

// `text` with its password (PasswordRange) replaced by "xxxxx", so that it
// can be shown; `text` as it is without one.
std::string RedactAddress(std::string_view text);

// How a request for `address` that failed is reported: `Get "ADDRESS": `
// and `reason`, the address redacted and quoted (core::Quote).
std::string RequestError(std::string_view address, std::string_view reason);

// The address that `location` (the value of a Location header, absolute or
// relative) names when the answer came from `base`, resolved by the URL
// grammar's rules: an absolute one stands for itself, "//host..." keeps
// the scheme of `base`, "/path" its scheme and authority, "?query" also
// its path, and any other path is taken relative to the directory of the
// path of `base`; "." and ".." segments are removed from a path taken from
// `location`, and the fragment is that of `location`. What `location`
// brings after its authority is sent as the library and browsers send it:
// a blank and every byte outside ASCII percent-encoded ("%20", "%C3%A9").
std::string ResolveLocation(std::string_view base, std::string_view location);

// `next`, the address a redirect from `from` names, with the user
// information of `from` when `next` has none of its own and the same
// scheme and host (letter case aside) and port (the scheme's own when none
// is given): credentials follow a redirect on the same service, never to
// another. `next` as it is otherwise, or when either cannot be read.
std::string CarryCredentials(std::string_view from, std::string_view next);

// Whether the host of `text` is the IPv4 loopback written as an
// IPv6-mapped address (::ffff:127.0.0.0/104, in any of its spellings).
bool IsMappedLoopback(std::string_view text);

}  // namespace elastic
