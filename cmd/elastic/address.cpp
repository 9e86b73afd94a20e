#include "cmd/elastic/address.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>

#include "lib/core/text.h"

namespace elastic {
namespace {

bool IsSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// The scheme `text` starts with (the letters, digits, "+", "-" and "."
// before its first ":", the first a letter), or empty when it starts with
// none.
std::string_view SchemeOf(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == text.npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsSchemeCharacter(text[i], i == 0)) return {};
  }
  return text.substr(0, colon);
}

// `text` split into scheme, authority, path, query and fragment, the
// authority not read yet. Any text splits.
Address Split(std::string_view text) {
  Address a;
  a.scheme = SchemeOf(text);
  std::string_view rest = a.scheme.empty() ? text : text.substr(a.scheme.size() + 1);
  if (rest.starts_with("//")) {
    const auto end = std::min(rest.find_first_of("/?#", 2), rest.size());
    a.authority = rest.substr(2, end - 2);
    rest.remove_prefix(end);
  }
  const auto path_end = std::min(rest.find_first_of("?#"), rest.size());
  a.path = rest.substr(0, path_end);
  rest.remove_prefix(path_end);
  if (rest.starts_with('?')) {
    const auto query_end = std::min(rest.find('#'), rest.size());
    a.query = rest.substr(0, query_end);
    rest.remove_prefix(query_end);
  }
  a.fragment = rest;
  return a;
}

bool AllDigits(std::string_view text) {
  return text.find_first_not_of("0123456789") == text.npos;
}

constexpr std::string_view kUnencodedAt = "the user information holds an \"@\" unencoded (write it as %40)";

// Reads the authority of `a` (which has one) into user information, host
// and port.
core::Status ReadAuthority(Address& a) {
  std::string_view host_port = *a.authority;
  if (const auto at = host_port.find('@'); at != host_port.npos) {
    // The user information holds no "@" of its own. The HTTP library ends
    // it at the first, other readers at the last: with a second "@" the
    // two would name other users, passwords and hosts, even where the
    // library takes the rest for the zone of an IPv6 host.
    if (host_port.find('@', at + 1) != host_port.npos) return core::Fail(std::string(kUnencodedAt));
    a.user_info = host_port.substr(0, at);
    host_port.remove_prefix(at + 1);
    const auto colon = a.user_info->find(':');
    a.user = a.user_info->substr(0, colon);
    if (colon != a.user_info->npos) a.password = a.user_info->substr(colon + 1);
  }
  std::string_view after_host;
  if (host_port.starts_with('[')) {
    const auto close = host_port.find(']');
    if (close == host_port.npos) return core::Fail("the host " + core::Quote(host_port) + " lacks its closing \"]\"");
    a.host = host_port.substr(0, close + 1);
    after_host = host_port.substr(close + 1);
    if (!after_host.empty() && !after_host.starts_with(':')) {
      return core::Fail("the host " + core::Quote(host_port) + " has more than a port after its \"]\"");
    }
  } else {
    const auto colon = std::min(host_port.rfind(':'), host_port.size());
    a.host = host_port.substr(0, colon);
    after_host = host_port.substr(colon);
    if (a.host.find(':') != a.host.npos) return core::Fail("the host " + core::Quote(a.host) + " holds a \":\"");
  }
  if (!after_host.empty()) a.port = after_host.substr(1);
  if (!AllDigits(a.port)) return core::Fail("the port " + core::Quote(a.port) + " is not a number");
  return {};
}

// Whether `part` holds a blank or a control character, which the HTTP
// library takes in no part of an address unencoded.
bool HasBlankOrControl(std::string_view part) {
  return std::ranges::any_of(part, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

bool IsAscii(std::string_view text) {
  return std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A URL handle of the HTTP library, released when it goes.
struct LibraryUrl {
  LibraryUrl() : url(curl_url()) {}
  LibraryUrl(const LibraryUrl&) = delete;
  LibraryUrl& operator=(const LibraryUrl&) = delete;
  ~LibraryUrl() { curl_url_cleanup(url); }

  // Reads `text` as the transfer reads the address it is given.
  CURLUcode Set(std::string_view text) const {
    return curl_url_set(url, CURLUPART_URL, std::string(text).c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  }

  // The part the library read, as it holds it; none when it read none.
  std::optional<std::string> Get(CURLUPart part) const {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  }

  CURLU* url;
};

// The part of `a` that the library, having read the address as `read`,
// would use otherwise ("user name", "password", "scheme", "host" or
// "port"); empty when it reads them all alike. The library keeps the
// credentials as they are written, the scheme in lower case; the host it
// spells its own way (percent escapes and the zone decoded, an IP address
// in its shortest form), so host and port are compared as it reads them
// alone, from an address made of nothing else.
std::string_view PartReadApart(const Address& a, const LibraryUrl& read) {
  const auto user = read.Get(CURLUPART_USER);
  if (user.has_value() != a.user_info.has_value() || (user && *user != a.user)) return "user name";
  const auto password = read.Get(CURLUPART_PASSWORD);
  if (password.has_value() != a.password.has_value() || (password && *password != *a.password)) return "password";
  if (const auto scheme = read.Get(CURLUPART_SCHEME); !scheme || !core::EqualsIgnoringCase(*scheme, a.scheme)) {
    return "scheme";
  }
  const LibraryUrl alone;
  std::string host_port = std::string(a.scheme).append("://").append(a.host);
  if (!a.port.empty()) host_port.append(":").append(a.port);
  if (alone.url == nullptr || alone.Set(host_port.append("/")) != CURLUE_OK ||
      read.Get(CURLUPART_HOST) != alone.Get(CURLUPART_HOST) ||
      read.Get(CURLUPART_ZONEID) != alone.Get(CURLUPART_ZONEID)) {
    return "host";
  }
  if (read.Get(CURLUPART_PORT) != alone.Get(CURLUPART_PORT)) return "port";
  return "";
}

// Whether the user information of `a` holds a "[" that it does not close:
// its "@" then stands inside the brackets of what was meant for an IPv6
// host, and the library, like this reading, takes the rest for the host.
bool EndsInsideBrackets(const Address& a) {
  if (!a.user_info) return false;
  const auto open = a.user_info->rfind('[');
  return open != a.user_info->npos && a.user_info->find(']', open) == a.user_info->npos;
}

// Why the HTTP library's URL parser refuses `text`, read as `a`, or would
// read another user, password, scheme, host or port from it, in this
// program's words; empty when it takes it as read. It is asked as the
// transfer asks it, so that what it refuses here is what a request would
// fail on.
std::string LibraryProblem(std::string_view text, const Address& a) {
  // The library reads the address up to a NUL byte: it would be another.
  if (text.find('\0') != text.npos) return "the address holds a NUL byte";
  const LibraryUrl url;
  if (url.url == nullptr) return "out of memory";
  const CURLUcode rc = url.Set(text);
  if (rc == CURLUE_OK) {
    const std::string_view apart = PartReadApart(a, url);
    if (apart.empty()) return "";
    return "the HTTP client would read another " + std::string(apart) + " from the address than the one shown";
  }
  const auto unencoded = [](std::string_view part, std::string_view what) {
    return HasBlankOrControl(part) ? std::string(what) + " holds a blank or a control character, which it may hold only "
                                                         "percent-encoded"
                                   : std::string();
  };
  if ((rc == CURLUE_BAD_HOSTNAME || rc == CURLUE_BAD_PORT_NUMBER || rc == CURLUE_BAD_IPV6) && EndsInsideBrackets(a)) {
    return "the IPv6 host holds an \"@\" unencoded (write it as %40)";
  }
  std::string reason;
  switch (rc) {
    case CURLUE_OUT_OF_MEMORY: return "out of memory";
    case CURLUE_BAD_PORT_NUMBER: return "the port " + core::Quote(a.port) + " is not a number from 0 to 65535";
    case CURLUE_BAD_IPV6: return "the host " + core::Quote(a.host) + " is not a valid IPv6 address";
    case CURLUE_BAD_HOSTNAME: return "the host " + core::Quote(a.host) + " is not a valid host name";
    case CURLUE_BAD_USER: reason = unencoded(a.user, "the user name"); break;
    case CURLUE_BAD_PASSWORD: reason = unencoded(a.password.value_or(""), "the password"); break;
    case CURLUE_BAD_PATH: reason = unencoded(a.path, "the path"); break;
    case CURLUE_BAD_QUERY: reason = unencoded(a.query, "the query"); break;
    case CURLUE_BAD_FRAGMENT: reason = unencoded(a.fragment, "the fragment"); break;
    default: break;
  }
  if (!reason.empty()) return reason;
  std::string library = curl_url_strerror(rc);
  if (!library.empty() && library[0] >= 'A' && library[0] <= 'Z') library[0] = static_cast<char>(library[0] - 'A' + 'a');
  return "the HTTP client cannot read the address: " + library;
}

// `text` with a blank and every byte outside ASCII percent-encoded, as the
// library and browsers send them when they follow a redirect.
std::string PercentEncodeBlanks(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte >= 0x80) {
      out.append({'%', kHex[byte >> 4], kHex[byte & 0xf]});
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t OffsetIn(std::string_view text, std::string_view part) {
  return static_cast<std::size_t>(part.data() - text.data());
}

// The port of `a` as digits without leading zeros, the scheme's own when
// it gives none.
std::string_view EffectivePort(const Address& a) {
  if (a.port.empty()) return core::EqualsIgnoringCase(a.scheme, "https") ? "443" : "80";
  const auto first = a.port.find_first_not_of('0');
  return first == a.port.npos ? "0" : a.port.substr(first);
}

// `path` without its "." and ".." segments.
std::string RemoveDotSegments(std::string_view path) {
  std::string out;
  const auto drop_last_segment = [&out] {
    const auto slash = out.rfind('/');
    out.erase(slash == out.npos ? 0 : slash);
  };
  while (!path.empty()) {
    if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path.starts_with("./") || path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../")) {
      path.remove_prefix(3);
      drop_last_segment();
    } else if (path == "/..") {
      path = "/";
      drop_last_segment();
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      const auto end = std::min(path.find('/', 1), path.size());
      out.append(path.substr(0, end));
      path.remove_prefix(end);
    }
  }
  return out;
}

}  // namespace

core::Result<Address> ReadAddress(std::string_view text) {
  Address a = Split(text);
  if (!a.authority) return core::Fail("no host in the address");
  if (auto read = ReadAuthority(a); !read) return core::Fail(read.error());
  return a;
}

std::string AddressProblem(std::string_view text) {
  const std::string_view scheme = SchemeOf(text);
  if (!core::EqualsIgnoringCase(scheme, "http") && !core::EqualsIgnoringCase(scheme, "https")) {
    return "unsupported protocol scheme " + core::Quote(scheme);
  }
  const Address split = Split(text);
  // "http:///x" has an empty authority: no host, whatever the library
  // would make of the slashes.
  if (!split.authority || split.authority->empty()) return "no host in the address";
  const auto address = ReadAddress(text);
  if (!address) {
    // A second "@" is named whatever else the reading met.
    if (const auto password = WidestPasswordRange(text);
        address.error().message() != kUnencodedAt && password &&
        text.substr(password->offset, password->size).find_first_of("/?#") != text.npos) {
      return "the password holds \"/\", \"?\" or \"#\" unencoded (write them as %2F, %3F and %23)";
    }
    return address.error().message();
  }
  if (address->host.empty()) return "no host in the address";
  if (std::string problem = LibraryProblem(text, *address); !problem.empty()) return problem;
  // The library converts such a name with the locale's character set,
  // which is never set here, so the conversion fails whatever the name.
  if (!IsAscii(address->host)) {
    return "the host " + core::Quote(address->host) +
           " is not ASCII: give an internationalised name in its ASCII form (\"xn--...\")";
  }
  return "";
}

std::optional<secret::ByteRange> WidestPasswordRange(std::string_view text) {
  std::size_t start = 0;
  if (const std::string_view scheme = SchemeOf(text);
      !scheme.empty() && text.substr(scheme.size() + 1).starts_with('/')) {
    start = text.find_first_not_of('/', scheme.size() + 1);
    if (start == text.npos) return std::nullopt;
  }
  const auto colon = text.find(':', start);
  if (colon == text.npos) return std::nullopt;
  const auto at = text.rfind('@');
  if (at == text.npos || at < colon) return std::nullopt;
  return secret::ByteRange{colon + 1, at - colon - 1};
}

std::optional<secret::ByteRange> PasswordRange(std::string_view text) {
  if (!AddressProblem(text).empty()) return WidestPasswordRange(text);
  const auto address = ReadAddress(text);
  if (!address->password) return std::nullopt;
  return secret::ByteRange{OffsetIn(text, *address->password), address->password->size()};
}

std::string Redact(std::string_view text, std::optional<secret::ByteRange> password) {
  std::string shown(text);
  if (password) shown.replace(password->offset, password->size, "xxxxx");
  return shown;
}

std::string RedactAddress(std::string_view text) { return Redact(text, PasswordRange(text)); }

std::string RequestError(std::string_view address, std::string_view reason) {
  return "Get " + core::Quote(RedactAddress(address)) + ": " + std::string(reason);
}

std::string ResolveLocation(std::string_view base, std::string_view location) {
  const Address b = Split(base);
  const Address r = Split(location);
  // What the location brings after its authority goes out encoded; its
  // authority as it is, for the checks that follow to refuse.
  const std::string r_path = PercentEncodeBlanks(r.path);
  std::string_view scheme = b.scheme;
  std::optional<std::string_view> authority = b.authority;
  std::string path;
  std::string query = PercentEncodeBlanks(r.query);
  if (!r.scheme.empty() || r.authority) {
    if (!r.scheme.empty()) scheme = r.scheme;
    authority = r.authority;
    path = RemoveDotSegments(r_path);
  } else if (r_path.empty()) {
    path = b.path;
    if (r.query.empty()) query = b.query;
  } else if (r_path.starts_with('/')) {
    path = RemoveDotSegments(r_path);
  } else if (b.authority && b.path.empty()) {
    path = RemoveDotSegments("/" + r_path);
  } else {
    const auto slash = b.path.rfind('/');
    const std::string_view directory = slash == b.path.npos ? std::string_view() : b.path.substr(0, slash + 1);
    path = RemoveDotSegments(std::string(directory).append(r_path));
  }
  std::string resolved;
  if (!scheme.empty()) resolved.append(scheme).append(":");
  if (authority) resolved.append("//").append(*authority);
  return resolved.append(path).append(query).append(PercentEncodeBlanks(r.fragment));
}

std::string CarryCredentials(std::string_view from, std::string_view next) {
  const auto f = ReadAddress(from);
  const auto n = ReadAddress(next);
  if (!f || !n || !f->user_info || f->user.empty() || n->user_info ||
      !core::EqualsIgnoringCase(f->scheme, n->scheme) || !core::EqualsIgnoringCase(f->host, n->host) ||
      EffectivePort(*f) != EffectivePort(*n)) {
    return std::string(next);
  }
  const std::size_t at = OffsetIn(next, *n->authority);
  return std::string(next.substr(0, at)).append(*f->user_info).append("@").append(next.substr(at));
}

bool IsMappedLoopback(std::string_view text) {
  const auto address = ReadAddress(text);
  if (!address || !address->host.starts_with('[')) return false;
  const std::string_view inside = address->host.substr(1, address->host.size() - 2);
  const std::string literal(inside.substr(0, inside.find('%')));
  in6_addr ip{};
  return inet_pton(AF_INET6, literal.c_str(), &ip) == 1 && IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127;
}

}  // namespace elastic
