#include "cmd/elastic/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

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

// Reads the authority of `a` (which has one) into user information, host
// and port.
core::Status ReadAuthority(Address& a) {
  std::string_view host_port = *a.authority;
  if (const auto at = host_port.rfind('@'); at != host_port.npos) {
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

// The widest range the HTTP library could take for the password of `text`
// (see PasswordRange).
std::optional<secret::ByteRange> WidestPasswordRange(std::string_view text) {
  std::size_t start = 0;
  if (const std::string_view scheme = SchemeOf(text);
      !scheme.empty() && text.substr(scheme.size() + 1).starts_with('/')) {
    start = text.find_first_not_of('/', scheme.size() + 1);
    if (start == text.npos) return std::nullopt;
  }
  const auto colon = text.find_first_of(":/?#", start);
  if (colon == text.npos || text[colon] != ':') return std::nullopt;
  const auto at = text.rfind('@');
  if (at == text.npos || at < colon) return std::nullopt;
  return secret::ByteRange{colon + 1, at - colon - 1};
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
    if (const auto password = WidestPasswordRange(text);
        password && text.substr(password->offset, password->size).find_first_of("/?#") != text.npos) {
      return "the password holds \"/\", \"?\" or \"#\" unencoded (write them as %2F, %3F and %23)";
    }
    return address.error().message();
  }
  return address->host.empty() ? "no host in the address" : "";
}

std::optional<secret::ByteRange> PasswordRange(std::string_view text) {
  const auto address = ReadAddress(text);
  if (!address || address->authority->empty()) return WidestPasswordRange(text);
  if (!address->password) return std::nullopt;
  return secret::ByteRange{OffsetIn(text, *address->password), address->password->size()};
}

std::string RedactAddress(std::string_view text) {
  std::string shown(text);
  if (const auto password = PasswordRange(text)) shown.replace(password->offset, password->size, "xxxxx");
  return shown;
}

std::string RequestError(std::string_view address, std::string_view reason) {
  return "Get " + core::Quote(RedactAddress(address)) + ": " + std::string(reason);
}

std::string ResolveLocation(std::string_view base, std::string_view location) {
  const Address b = Split(base);
  const Address r = Split(location);
  std::string_view scheme = b.scheme;
  std::optional<std::string_view> authority = b.authority;
  std::string path;
  std::string_view query = r.query;
  if (!r.scheme.empty() || r.authority) {
    if (!r.scheme.empty()) scheme = r.scheme;
    authority = r.authority;
    path = RemoveDotSegments(r.path);
  } else if (r.path.empty()) {
    path = b.path;
    if (r.query.empty()) query = b.query;
  } else if (r.path.starts_with('/')) {
    path = RemoveDotSegments(r.path);
  } else if (b.authority && b.path.empty()) {
    path = RemoveDotSegments("/" + std::string(r.path));
  } else {
    const auto slash = b.path.rfind('/');
    const std::string_view directory = slash == b.path.npos ? std::string_view() : b.path.substr(0, slash + 1);
    path = RemoveDotSegments(std::string(directory).append(r.path));
  }
  std::string resolved;
  if (!scheme.empty()) resolved.append(scheme).append(":");
  if (authority) resolved.append("//").append(*authority);
  return resolved.append(path).append(query).append(r.fragment);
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
