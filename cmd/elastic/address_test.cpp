#include "cmd/elastic/address.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/text.h"

namespace elastic {
namespace {

// The parts the HTTP library reads in `text`, set as the transfer sets an
// address; none when the library refuses it.
struct LibraryParts {
  std::string scheme, host, port, path, query, fragment;
  std::optional<std::string> user, password;
};

std::optional<LibraryParts> ReadByLibrary(const std::string& text) {
  CURLU* url = curl_url();
  const auto get = [url](CURLUPart part) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  std::optional<LibraryParts> parts;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    parts.emplace();
    parts->scheme = get(CURLUPART_SCHEME).value_or("");
    parts->user = get(CURLUPART_USER);
    parts->password = get(CURLUPART_PASSWORD);
    parts->host = get(CURLUPART_HOST).value_or("");
    if (const auto zone = get(CURLUPART_ZONEID)) parts->host.insert(parts->host.size() - 1, "%25" + *zone);
    parts->port = get(CURLUPART_PORT).value_or("");
    parts->path = get(CURLUPART_PATH).value_or("");
    parts->query = get(CURLUPART_QUERY).value_or("");
    parts->fragment = get(CURLUPART_FRAGMENT).value_or("");
  }
  curl_url_cleanup(url);
  return parts;
}

// `text` with its percent escapes decoded, as the library spells a host
// name.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Each address split into its parts, and whether the HTTP library accepts
// it; where it does, it reads the same parts (its scheme in lower case,
// leading zeros of the port dropped, an empty path as "/", an empty query
// or fragment as none).
TEST(ReadAddressTest, SplitsOnceAsTheLibraryDoes) {
  struct Case {
    std::string_view text;
    std::string_view scheme;
    std::optional<std::string_view> user_info;
    std::optional<std::string_view> password;
    std::string_view host;
    std::string_view port;
    std::string_view path;
    std::string_view query = "";
    std::string_view fragment = "";
    bool library_reads = true;
  };
  const Case cases[] = {
      {"http://127.0.0.1:62002", "http", {}, {}, "127.0.0.1", "62002", ""},
      {"HTTP://Search.Example:9/A", "HTTP", {}, {}, "Search.Example", "9", "/A"},
      {"https://search.example", "https", {}, {}, "search.example", "", ""},
      // The authority ends at the first "/": an "@" after it is the path's.
      {"http://127.0.0.1:9/a@b", "http", {}, {}, "127.0.0.1", "9", "/a@b"},
      {"http://alice:pw@127.0.0.1:9/x@y", "http", "alice:pw", "pw", "127.0.0.1", "9", "/x@y"},
      {"http://user@127.0.0.1:9/x@y", "http", "user", {}, "127.0.0.1", "9", "/x@y"},
      {"http://[::1]:9/x@y", "http", {}, {}, "[::1]", "9", "/x@y"},
      {"http://[::1%25lo]:9", "http", {}, {}, "[::1%25lo]", "9", ""},
      {"http://[::ffff:127.0.0.1]:9/", "http", {}, {}, "[::ffff:127.0.0.1]", "9", "/"},
      {"http://op%40corp:p%40ss%3A@h:1/", "http", "op%40corp:p%40ss%3A", "p%40ss%3A", "h", "1", "/"},
      {"http://:@h/", "http", ":", "", "h", "", "/"},
      {"http://u:@h/", "http", "u:", "", "h", "", "/"},
      {"http://@h/", "http", "", {}, "h", "", "/"},
      {"http://h:/x", "http", {}, {}, "h", "", "/x"},
      {"http://h:080/", "http", {}, {}, "h", "080", "/"},
      {"http://h/es%2Fv1/", "http", {}, {}, "h", "", "/es%2Fv1/"},
      {"http://h:1?pretty", "http", {}, {}, "h", "1", "", "?pretty"},
      {"http://h:1/#/", "http", {}, {}, "h", "1", "/", "", "#/"},
      {"http://h/x?", "http", {}, {}, "h", "", "/x", "?"},
      {"http://h/?a:b@c#d?e", "http", {}, {}, "h", "", "/", "?a:b@c", "#d?e"},
      // Digits after the last ":" of the authority are a port, whatever
      // follows the "/".
      {"http://alice:12/ss@host:9", "http", {}, {}, "alice", "12", "/ss@host:9"},
      {"ftp://u:p@h/x", "ftp", "u:p", "p", "h", "", "/x"},
      {"http://h:99999/", "http", {}, {}, "h", "99999", "/", "", "", false},
      {"http://us er@h/", "http", "us er", {}, "h", "", "/", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto a = ReadAddress(c.text);
    ASSERT_TRUE(a.has_value()) << a.error().message();
    EXPECT_EQ(a->scheme, c.scheme);
    EXPECT_EQ(a->user_info, c.user_info);
    EXPECT_EQ(a->password, c.password);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->path, c.path);
    EXPECT_EQ(a->query, c.query);
    EXPECT_EQ(a->fragment, c.fragment);

    const auto library = ReadByLibrary(std::string(c.text));
    ASSERT_EQ(library.has_value(), c.library_reads);
    if (!library) continue;
    EXPECT_EQ(library->scheme, Lower(a->scheme));
    EXPECT_EQ(library->user, a->user_info ? std::optional<std::string>(a->user) : std::nullopt);
    EXPECT_EQ(library->password, a->password ? std::optional<std::string>(*a->password) : std::nullopt);
    EXPECT_EQ(library->host, a->host);
    const auto zeros = a->port.find_first_not_of('0');
    EXPECT_EQ(library->port, a->port.empty() ? "" : zeros == a->port.npos ? "0" : a->port.substr(zeros));
    EXPECT_EQ(library->path, a->path.empty() ? "/" : a->path);
    EXPECT_EQ(library->query, a->query.substr(a->query.empty() ? 0 : 1));
    EXPECT_EQ(library->fragment, a->fragment.substr(a->fragment.empty() ? 0 : 1));
  }
}

// Every authority of up to six of these pieces (user information, "@",
// brackets, an IPv6 host and its zone, a host, ports): an address that may
// be sent to is read by the HTTP library into the same user, password, host
// and port as here; one that the library reads but that is refused here
// holds a second "@", which the two would read apart.
TEST(ReadAddressTest, WhatMayBeSentIsReadAsTheLibraryReadsIt) {
  const std::string_view pieces[] = {"u", ":", "u:p@", "@", "[", "]", "[::1", "%25a", "h", ":9"};
  constexpr std::size_t kMost = 6;
  std::vector<std::size_t> chosen = {0};
  std::size_t sent = 0;
  std::size_t split = 0;
  const auto check = [&](const std::string& authority) {
    const std::string text = "http://" + authority + "/x";
    const std::string problem = AddressProblem(text);
    const auto library = ReadByLibrary(text);
    if (problem.empty()) {
      ++sent;
      ASSERT_TRUE(library.has_value()) << text;
      const auto a = ReadAddress(text);
      ASSERT_TRUE(a.has_value()) << text;
      EXPECT_EQ(library->user, a->user_info ? std::optional<std::string>(a->user) : std::nullopt) << text;
      EXPECT_EQ(library->password, a->password ? std::optional<std::string>(*a->password) : std::nullopt) << text;
      EXPECT_EQ(library->host, a->host.starts_with('[') ? std::string(a->host) : PercentDecoded(a->host)) << text;
      EXPECT_EQ(library->port, a->port) << text;
    } else if (library) {
      ++split;
      EXPECT_EQ(problem, "the user information holds an \"@\" unencoded (write it as %40)") << text;
      EXPECT_NE(authority.find('@'), authority.rfind('@')) << text;
    }
  };
  while (true) {
    std::string authority;
    for (const std::size_t i : chosen) authority += pieces[i];
    check(authority);
    // The next choice, counting in base std::size(pieces), one piece more
    // once every choice of this many is made.
    std::size_t digit = 0;
    while (digit < chosen.size() && ++chosen[digit] == std::size(pieces)) chosen[digit++] = 0;
    if (digit == chosen.size()) {
      if (chosen.size() == kMost) break;
      chosen.push_back(0);
    }
  }
  // The pieces make both kinds, so neither check is idle.
  EXPECT_GT(sent, 0u);
  EXPECT_GT(split, 0u);
}

TEST(ReadAddressTest, RefusesWhatHasNoAuthorityOrOneThatCannotBeRead) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"127.0.0.1:9", "no host in the address"},
      {"http:/127.0.0.1:9", "no host in the address"},
      {"http:h:1", "no host in the address"},
      {"http://[::1", "the host \"[::1\" lacks its closing \"]\""},
      {"http://[::1]x/", "the host \"[::1]x\" has more than a port after its \"]\""},
      {"http://h:1:2/", "the host \"h:1\" holds a \":\""},
      {"http://h:abc/", "the port \"abc\" is not a number"},
      {"http://alice:pa/ss@h:9", "the port \"pa\" is not a number"},
      // The HTTP library ends the user information at the first "@", other
      // readers at the last: with two, no reading is the one.
      {"http://u:a@b@host/x", "the user information holds an \"@\" unencoded (write it as %40)"},
      {"http://u:secret@[::1%25a@127.0.0.1]:9", "the user information holds an \"@\" unencoded (write it as %40)"},
      {"http://a@[b:secret@127.0.0.1:9", "the user information holds an \"@\" unencoded (write it as %40)"},
      {"http://a@b@[::1", "the user information holds an \"@\" unencoded (write it as %40)"},
  };
  for (const auto& [text, reason] : cases) {
    const auto a = ReadAddress(text);
    ASSERT_FALSE(a.has_value()) << text;
    EXPECT_EQ(a.error().message(), reason) << text;
  }
}

TEST(AddressProblemTest, NamesWhyNoRequestMayGo) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1:9/a@b", ""},
      {"HTTPS://u:p@h/x@y", ""},
      {"http://[::1%25lo]:9", ""},
      {"http://h:1?pretty", ""},
      {"ftp://127.0.0.1/x", "unsupported protocol scheme \"ftp\""},
      {"localhost:9", "unsupported protocol scheme \"localhost\""},
      {"u:secret@h:9", "unsupported protocol scheme \"u\""},
      {"1http://h/x", "unsupported protocol scheme \"\""},
      {"", "unsupported protocol scheme \"\""},
      {"http:/moved/x", "no host in the address"},
      {"http:///h/x", "no host in the address"},
      {"http://:9", "no host in the address"},
      {"http://u:secret@/x", "no host in the address"},
      // The authority ends inside the password: nothing of it is named.
      {"http://alice:pa/ss@h:9", "the password holds \"/\", \"?\" or \"#\" unencoded (write them as %2F, %3F and %23)"},
      {"http://alice:pa?ss@h", "the password holds \"/\", \"?\" or \"#\" unencoded (write them as %2F, %3F and %23)"},
      {"http://alice:pa#ss@[::1]:9", "the password holds \"/\", \"?\" or \"#\" unencoded (write them as %2F, %3F and %23)"},
      {"http://h:abc/", "the port \"abc\" is not a number"},
      {"http://[::1", "the host \"[::1\" lacks its closing \"]\""},
      // Refused by the library's URL parser, which tells why.
      {"http://127.0.0.1:99999", "the port \"99999\" is not a number from 0 to 65535"},
      {"http://a b:9200", "the host \"a b\" is not a valid host name"},
      {"http://[::1x]:9/", "the host \"[::1x]\" is not a valid IPv6 address"},
      {"http://u:a@b@h/", "the user information holds an \"@\" unencoded (write it as %40)"},
      // The library takes what follows the first "@" for the host, and
      // what follows a ":" in it for the port.
      {"http://a@b:secret@host:9200", "the user information holds an \"@\" unencoded (write it as %40)"},
      {"http://ops@corp:secret@host:9200/es", "the user information holds an \"@\" unencoded (write it as %40)"},
      {"http://a:b@c:d@host:9200", "the user information holds an \"@\" unencoded (write it as %40)"},
      {"http://a@b:@host:99999", "the user information holds an \"@\" unencoded (write it as %40)"},
      // The library would take the rest for the zone of an IPv6 host and
      // connect to it, as the user it reads before the first "@".
      {"http://u:secret@[::1%25a@127.0.0.1]:9", "the user information holds an \"@\" unencoded (write it as %40)"},
      {"http://u@[::1%25a@h]:9", "the user information holds an \"@\" unencoded (write it as %40)"},
      {"http://a@[b:secret@127.0.0.1:9", "the user information holds an \"@\" unencoded (write it as %40)"},
      // Named before a password that would hold "/", "?" or "#".
      {"http://a:b@c@h/p?q@r", "the user information holds an \"@\" unencoded (write it as %40)"},
      // One "@", inside brackets: both readings end the user information there.
      {"http://[::1%25a@h]:9", "the IPv6 host holds an \"@\" unencoded (write it as %40)"},
      {"http://[x@[::1]:9", ""},
      {"http://u:pa ss@h/", "the password holds a blank or a control character, which it may hold only percent-encoded"},
      {"http://h/a b", "the path holds a blank or a control character, which it may hold only percent-encoded"},
      {"http://h/a\x01", "the path holds a blank or a control character, which it may hold only percent-encoded"},
      {"http://b\u00fccher.example:9", "the host \"b\u00fccher.example\" is not ASCII: give an internationalised name in "
                                       "its ASCII form (\"xn--...\")"},
  };
  for (const auto& [text, problem] : cases) EXPECT_EQ(AddressProblem(text), problem) << text;
}

// The password is blanked as the programs blank their argument memory: an
// address that can be read loses its password and nothing else; one that
// cannot loses the widest range the library could take for it.
TEST(PasswordRangeTest, BlanksThePasswordOfAReadableAddressAndNoLess) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:62002", "http://127.0.0.1:62002"},
      {"http://user:secret@host:9200/", "http://user:xxxxxx@host:9200/"},
      {"https://u:p%40ss@host", "https://u:xxxxxx@host"},
      {"http://u:@host", "http://u:@host"},
      {"http://user@host:9200/x", "http://user@host:9200/x"},
      // An "@" after the authority belongs to the path, query or fragment.
      {"http://127.0.0.1:9/a@b", "http://127.0.0.1:9/a@b"},
      {"http://alice:pw@127.0.0.1:9/x@y", "http://alice:xx@127.0.0.1:9/x@y"},
      {"http://[::1]:9/x@y", "http://[::1]:9/x@y"},
      {"http://host?q=a:b@c", "http://host?q=a:b@c"},
      {"http://host#a:b@c", "http://host#a:b@c"},
      // Not readable: from the first ":" to the address's last "@".
      {"http://u:a@b:c@host/x", "http://u:xxxxx@host/x"},
      {"http://u:secret@[::1%25a@127.0.0.1]:9", "http://u:xxxxxxxxxxxxxxx@127.0.0.1]:9"},
      {"http://alice:pa/ss@127.0.0.1:9/", "http://alice:xxxxx@127.0.0.1:9/"},
      {"http://alice:pa?ss@h", "http://alice:xxxxx@h"},
      {"https://a:p/s?x#y@h:1/aips", "https://a:xxxxxxx@h:1/aips"},
      {"http://u:p@[::1/x@y", "http://u:xxxxxxxx@y"},
      {"http:/u:pw@h/x", "http:/u:xx@h/x"},
      {"http:///u:pw@h/x", "http:///u:xx@h/x"},
      {"u:secret@host/aips", "u:xxxxxx@host/aips"},
      {"a:/@h", "a:/@h"},
      // Refused, though it reads: what the reading took for a port and a
      // query, or for a host, may be a password's.
      {"ftp://alice:2024?Secret@h", "ftp://alice:xxxxxxxxxxx@h"},
      {"ftp://ali?ce:Secret@h", "ftp://ali?ce:xxxxxx@h"},
      {"http://u:a@b@h:1/", "http://u:xxx@h:1/"},
      // A password holding "@" and then "/" unencoded reads as a shorter
      // password and a host: that address is what the library sends to.
      {"https://a:p@s/s?x#y@h:1/aips", "https://a:x@s/s?x#y@h:1/aips"},
      {"", ""},
  };
  for (const auto& [given, shown] : cases) {
    std::vector<char> memory(given.begin(), given.end());
    memory.push_back('\0');
    memory.push_back('!');
    secret::Blank(memory.data(), PasswordRange(memory.data()));
    EXPECT_EQ(std::string(memory.data()), shown) << given;
    EXPECT_EQ(memory.back(), '!') << given;
  }
}

TEST(RedactAddressTest, ShowsEverythingButThePassword) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1:62002/aips/_search", "http://127.0.0.1:62002/aips/_search"},
      {"http://user@host/aips", "http://user@host/aips"},
      {"http://user:secret@host:9200/aips", "http://user:xxxxx@host:9200/aips"},
      {"http://u:@host", "http://u:xxxxx@host"},
      {"http://127.0.0.1:9/a@b/aips/_search", "http://127.0.0.1:9/a@b/aips/_search"},
      {"http://alice:pw@127.0.0.1:9/x@y/aips/_search", "http://alice:xxxxx@127.0.0.1:9/x@y/aips/_search"},
      {"http://u@[::1]:9/x@y", "http://u@[::1]:9/x@y"},
      {"http://alice:pa/ss#?@host:9/aips/_search", "http://alice:xxxxx@host:9/aips/_search"},
      {"u:secret@host/aips", "u:xxxxx@host/aips"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(RedactAddress(text), shown) << text;
  EXPECT_EQ(RequestError("http://u:pw@h/a\x01", "why"), "Get \"http://u:xxxxx@h/a\\x01\": why");
}

TEST(ResolveLocationTest, GivesTheAddressARedirectNames) {
  struct Case {
    std::string_view base;
    std::string_view location;
    std::string_view resolved;
  };
  const Case cases[] = {
      {"http://h:1/aips/_search", "/v2/aips/_search", "http://h:1/v2/aips/_search"},
      {"http://h:1/aips/_search", "v2/_search", "http://h:1/aips/v2/_search"},
      {"http://h:1", "v2/_search", "http://h:1/v2/_search"},
      {"http://h:1/a/b/c", "../d", "http://h:1/a/d"},
      {"http://h:1/a/b/c", "./../../../d/./e/..", "http://h:1/d/"},
      {"http://h:1/a?x=1", "?y=2", "http://h:1/a?y=2"},
      {"http://h:1/a?x=1", "", "http://h:1/a?x=1"},
      {"http://h:1/a?x=1", "#f", "http://h:1/a?x=1#f"},
      {"http://u:p@h:1/aips/_search", "/x", "http://u:p@h:1/x"},
      {"http://h:1/x@y/aips/_search", "/z", "http://h:1/z"},
      {"http://h:1/aips/_search", "https://other/x?q=1", "https://other/x?q=1"},
      {"http://h:1/aips/_search", "http://other/a/../b", "http://other/b"},
      {"https://h:1/a/b", "//other:2/c", "https://other:2/c"},
      // An absolute address stands for itself, with or without a host.
      {"http://h:1/aips/_search", "http:/moved/x", "http:/moved/x"},
      {"http://h:1/aips/_search", "ftp://h:1/x", "ftp://h:1/x"},
      {"http://h:1/a", "http://[::1", "http://[::1"},
      {"http://h:1/a", "/x\x01y", "http://h:1/x\x01y"},
      // A blank and bytes outside ASCII go out encoded; the authority is
      // left for the checks to refuse.
      {"http://h:1/aips/_search", "/moved/a b", "http://h:1/moved/a%20b"},
      {"http://h:1/a/b", "c d?e f#g h", "http://h:1/a/c%20d?e%20f#g%20h"},
      {"http://h:1/a", "/caf\u00e9", "http://h:1/caf%C3%A9"},
      {"http://h:1/a", "http://a b/c d", "http://a b/c%20d"},
      {"http://h:1/a b", "?q", "http://h:1/a b?q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " + " << c.location);
    EXPECT_EQ(ResolveLocation(c.base, c.location), c.resolved);
  }
}

TEST(CarryCredentialsTest, OnlyToTheSameSchemeHostAndPort) {
  struct Case {
    std::string_view from;
    std::string_view next;
    std::string_view carried;
  };
  const Case cases[] = {
      {"http://op:pw@h:1/a", "http://h:1/b", "http://op:pw@h:1/b"},
      {"http://op@h:1/a", "http://h:1/b", "http://op@h:1/b"},
      {"HTTP://op:pw@H:1/a", "http://h:01/b", "http://op:pw@h:01/b"},
      {"http://op:pw@h/a", "http://h:80/b", "http://op:pw@h:80/b"},
      {"https://op:pw@h/a", "https://h:443/b", "https://op:pw@h:443/b"},
      {"http://op:pw@h:1/x@y", "http://h:1/z", "http://op:pw@h:1/z"},
      {"http://op:pw@[::1]:1/a", "http://[::1]:1/b", "http://op:pw@[::1]:1/b"},
      {"http://op:pw@h:1/a", "http://h:2/b", "http://h:2/b"},
      {"http://op:pw@h:1/a", "http://other:1/b", "http://other:1/b"},
      {"http://op:pw@h:1/a", "https://h:1/b", "https://h:1/b"},
      {"http://op:pw@h/a", "http://h:443/b", "http://h:443/b"},
      {"http://op:pw@h:1/a", "http://me@h:1/b", "http://me@h:1/b"},
      {"http://op:pw@h:1/a", "http:/h:1/b", "http:/h:1/b"},
      {"http://:pw@h:1/a", "http://h:1/b", "http://h:1/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(CarryCredentials(c.from, c.next), c.carried) << c.from << " -> " << c.next;
}

TEST(IsMappedLoopbackTest, KnowsTheIpv4LoopbackInIpv6Spellings) {
  const std::pair<std::string_view, bool> cases[] = {
      {"http://[::ffff:127.0.0.1]:9/", true},  {"http://[::FFFF:7f00:1]:9", true},
      {"http://[::ffff:127.1.2.3%25lo]/", true}, {"http://u:p@[0:0:0:0:0:ffff:7f00:1]/a@b", true},
      {"http://[::ffff:10.0.0.1]/", false},    {"http://[::1]:9/", false},
      {"http://127.0.0.1:9/", false},          {"http://[::ffff:127.0.0.1/", false},
  };
  for (const auto& [text, mapped] : cases) EXPECT_EQ(IsMappedLoopback(text), mapped) << text;
}

}  // namespace
}  // namespace elastic
