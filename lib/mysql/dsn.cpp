/*
 * Cuts a connection string into a Config. ParseDSN splits off the user part at the last "@tcp(",
 * then hands the address to ParseAddress and the text after "?" to ParseParams, which fill the
 * same Config. The password must be stored first, because errors that quote a piece of the string
 * go through Shown, which reads cfg.password to decide what to mask. The first failure ends the
 * parse and the half-filled Config is dropped. PasswordRange and Redacted locate the password
 * without parsing the rest.
 */
#include "lib/mysql/dsn.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "lib/core/text.h"

namespace mysql {
namespace {

constexpr std::string_view kAddressStart = "@tcp(";

// Where the user part ends. The last "@tcp(" wins, so a password may hold
// "@"; a string without "tcp(" falls back to its last "@" (used only to find
// the password for blanking; ParseDSN rejects such a string).
size_t UserPartEnd(std::string_view dsn) {
  size_t at = dsn.rfind(kAddressStart);
  return at != std::string_view::npos ? at : dsn.rfind('@');
}

core::Error Invalid(std::string_view what) {
  return core::Error::New("invalid connection string: " + std::string(what));
}

// A piece of the string quoted for a message: "***" where it holds the
// password.
std::string Shown(std::string_view text, const Config& cfg) {
  // Masking comes before quoting, while the text still has its raw bytes. Quoted first, a password
  // with a quote or a backslash in it would be escaped and no longer match.
  return core::Quote(secret::Shown(text, cfg.password));
}

core::Result<uint16_t> ParsePort(std::string_view text, const Config& cfg) {
  unsigned value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit and still reports success: "33o6" gives 33 with p at
  // the "o", so only the end check refuses it.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || value == 0 || value > 65535) {
    return core::Fail(Invalid("invalid port " + Shown(text, cfg)));
  }
  return static_cast<uint16_t>(value);
}

// "host:port" or "[v6]:port".
core::Status ParseAddress(std::string_view addr, Config& cfg) {
  std::string_view host;
  std::string_view port;
  if (addr.starts_with('[')) {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) return core::Fail(Invalid("missing \"]\" in address " + Shown(addr, cfg)));
    // For "[::1]:3306", close is 4, so the host is the 3 bytes "::1" and rest is ":3306".
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.starts_with(':')) return core::Fail(Invalid("missing port in address " + Shown(addr, cfg)));
    port = rest.substr(1);
  } else {
    // The last ":" splits host from port, so earlier colons stay in the host.
    size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return core::Fail(Invalid("missing port in address " + Shown(addr, cfg)));
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (host.empty()) return core::Fail(Invalid("missing host in address " + Shown(addr, cfg)));
  auto p = ParsePort(port, cfg);
  if (!p) return std::unexpected(p.error());
  // Host and port are written only once both have passed their checks.
  cfg.host = std::string(host);
  cfg.port = *p;
  return {};
}

core::Error InvalidValue(std::string_view name, std::string_view value, std::string_view want, const Config& cfg) {
  return Invalid("invalid value " + Shown(value, cfg) + " for parameter " + Shown(name, cfg) + ": want " +
                 std::string(want));
}

// Only these exact spellings count; "tRUE" gives no value. The empty result lets ParseTls go on to
// try its named modes.
std::optional<bool> BoolValue(std::string_view value) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto t : kTrue) {
    if (value == t) return true;
  }
  for (auto f : kFalse) {
    if (value == f) return false;
  }
  return std::nullopt;
}

core::Result<bool> ParseBool(std::string_view name, std::string_view value, const Config& cfg) {
  if (auto b = BoolValue(value)) return *b;
  return core::Fail(InvalidValue(name, value, "true or false", cfg));
}

// `text` equals the lower-case `word` in any mix of ASCII cases.
bool EqualsAnyCase(std::string_view text, std::string_view word) {
  return std::ranges::equal(text, word, [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// A true or false value, or one of the two named modes in any case.
core::Result<TlsMode> ParseTls(std::string_view name, std::string_view value, const Config& cfg) {
  // The condition tests whether there is a value, not what it is, so "false" also enters here and
  // gives kOff.
  if (auto b = BoolValue(value)) return *b ? TlsMode::kVerify : TlsMode::kOff;
  if (EqualsAnyCase(value, "skip-verify")) return TlsMode::kSkipVerify;
  if (EqualsAnyCase(value, "preferred")) return TlsMode::kPreferred;
  return core::Fail(InvalidValue(name, value, "true, false, skip-verify or preferred", cfg));
}

// Names are matched with their case, so "ParseTime" is unknown. A repeated name overwrites the
// earlier value.
core::Status ParseParam(std::string_view name, std::string_view value, Config& cfg) {
  if (name == "parseTime") {
    auto b = ParseBool(name, value, cfg);
    if (!b) return std::unexpected(b.error());
    cfg.parse_time = *b;
    return {};
  }
  if (name == "tls") {
    auto mode = ParseTls(name, value, cfg);
    if (!mode) return std::unexpected(mode.error());
    cfg.tls = *mode;
    return {};
  }
  if (name == "charset") {
    if (value.empty()) return core::Fail(Invalid("empty value for parameter \"charset\""));
    cfg.charset = std::string(value);
    return {};
  }
  // The three durations share one path: the name picks the field to write, and null means no name
  // matched. An unknown name is therefore reported before its value is looked at.
  std::chrono::nanoseconds* target = name == "timeout"        ? &cfg.timeout
                                     : name == "readTimeout"  ? &cfg.read_timeout
                                     : name == "writeTimeout" ? &cfg.write_timeout
                                                              : nullptr;
  if (target == nullptr) return core::Fail(Invalid("unknown parameter " + Shown(name, cfg)));
  auto d = ParseDuration(value);
  if (!d) return core::Fail(Invalid("invalid duration " + Shown(value, cfg) + " for parameter " + Shown(name, cfg)));
  *target = *d;
  return {};
}

// Each turn takes the text up to the next "&", or all that is left. A lone "?", a doubled "&" and
// a trailing "&" each leave an empty item, which is an error.
core::Status ParseParams(std::string_view params, Config& cfg) {
  while (true) {
    size_t amp = params.find('&');
    std::string_view item = params.substr(0, amp);
    // The first "=" splits, so a value may itself hold "=".
    size_t eq = item.find('=');
    if (item.empty()) return core::Fail(Invalid("empty parameter"));
    if (eq == std::string_view::npos) return core::Fail(Invalid("parameter " + Shown(item, cfg) + " has no \"=\""));
    if (eq == 0) return core::Fail(Invalid("parameter without a name: " + Shown(item, cfg)));
    if (auto st = ParseParam(item.substr(0, eq), item.substr(eq + 1), cfg); !st) return st;
    if (amp == std::string_view::npos) return {};
    params.remove_prefix(amp + 1);
  }
}

// One number-and-unit step of a duration ("1.5h"); advances `s` and adds
// the step to `total` in nanoseconds.
bool DurationStep(std::string_view& s, long double& total) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together: ".5" passes with one, "." alone fails.
  if (digits == 0) return false;
  // strtold needs a terminated string, and the copy ends where the digits end, so nothing after
  // the number can be read as part of it.
  long double number = std::strtold(std::string(s.substr(0, i)).c_str(), nullptr);
  s.remove_prefix(i);

  // The unit runs to the next digit or point, so "ms" is matched whole and not as "m". "1m30s"
  // takes two steps, 60e9 and 30e9, for a total of 90e9.
  size_t u = 0;
  while (u < s.size() && !is_digit(s[u]) && s[u] != '.') ++u;
  std::string_view unit = s.substr(0, u);
  s.remove_prefix(u);

  static constexpr std::array<std::pair<std::string_view, long double>, 8> kUnits = {{
      {"ns", 1.0L},
      {"us", 1e3L},
      {"\xC2\xB5s", 1e3L},  // micro sign
      {"\xCE\xBCs", 1e3L},  // Greek small mu
      {"ms", 1e6L},
      {"s", 1e9L},
      {"m", 60e9L},
      {"h", 3600e9L},
  }};
  for (const auto& [name, scale] : kUnits) {
    if (unit == name) {
      total += number * scale;
      return true;
    }
  }
  // An empty unit ends here too, which is why "5" is refused.
  return false;
}

}  // namespace

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  // DurationStep would refuse "0" for want of a unit.
  if (text == "0") return std::chrono::nanoseconds(0);
  // Without this check the loop would not run and empty text would count as zero.
  if (text.empty()) return std::nullopt;
  long double total = 0;
  std::string_view s = text;
  while (!s.empty()) {
    // A successful step removes at least one digit and a unit, so the loop ends.
    if (!DurationStep(s, total)) return std::nullopt;
  }
  // The range is checked before the conversion, whose result would be unspecified for a value that
  // does not fit.
  if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(total)));
}

core::Result<Config> ParseDSN(std::string_view dsn) {
  Config cfg;
  size_t at = dsn.rfind(kAddressStart);
  if (at == std::string_view::npos) return core::Fail(Invalid("missing \"@tcp(\" before the address"));
  std::string_view user_part = dsn.substr(0, at);
  size_t colon = user_part.find(':');
  cfg.user = std::string(user_part.substr(0, colon));
  // The first ":" ends the user, so "u:p@ss:w@rd" gives user "u" and password "p@ss:w@rd".
  if (colon != std::string_view::npos) cfg.password = std::string(user_part.substr(colon + 1));

  std::string_view rest = dsn.substr(at + kAddressStart.size());
  size_t close = rest.find(')');
  // The inner substr may come up short: for "h:1)" it is just ")", which fails the comparison
  // without reading past the end.
  if (close == std::string_view::npos || rest.substr(close).substr(0, 2) != ")/") {
    return core::Fail(Invalid("missing \")/\" after the address"));
  }
  if (auto st = ParseAddress(rest.substr(0, close), cfg); !st) return std::unexpected(st.error());

  std::string_view tail = rest.substr(close + 2);
  size_t q = tail.find('?');
  cfg.database = std::string(tail.substr(0, q));
  if (q != std::string_view::npos) {
    if (auto st = ParseParams(tail.substr(q + 1), cfg); !st) return std::unexpected(st.error());
  }
  return cfg;
}

std::optional<ByteRange> PasswordRange(std::string_view dsn) {
  size_t end = UserPartEnd(dsn);
  if (end == std::string_view::npos) return std::nullopt;
  size_t colon = dsn.substr(0, end).find(':');
  if (colon == std::string_view::npos || colon + 1 == end) return std::nullopt;
  // In "root:secret@tcp(h:1)/d" the colon is at 4 and end is 11, giving offset 5 and size 6.
  return ByteRange{colon + 1, end - colon - 1};
}

std::string Redacted(std::string_view dsn) {
  std::string out(dsn);
  if (auto r = PasswordRange(dsn)) out.replace(r->offset, r->size, "***");
  return out;
}

}  // namespace mysql
