/*
 * Converts database cells into typed fields, and typed values to and from text. Scanning into a
 * number or boolean mostly goes through Widen, which reduces a cell to a sign and a magnitude, so
 * that ScanInt can check the range for every integer width in one place. Reading text goes through
 * ParseInt or a parser for the type. Every converter assigns its output only once the input has
 * been accepted, so a failed call leaves the field as it was.
 */
#include "lib/values/values.h"

#include <charconv>
#include <limits>

namespace values {
namespace {

// Merges several lambdas into one visitor. An exact non-template match beats the `const auto&`
// lambda, and that one beats a lambda needing a conversion, so an int32_t cell reaches the generic
// case rather than turning into bool.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// NULL has its own wording; other cells are named by kind, so the text "abc" scanned into an int32
// gives "cannot store text into int32".
core::Status Unsupported(const Value& cell, std::string_view target) {
  if (std::holds_alternative<std::monostate>(cell)) {
    return core::Fail("converting NULL to " + std::string(target) + " is unsupported");
  }
  return core::Fail("cannot store " + std::string(KindName(cell)) + " into " + std::string(target));
}

// Any integer cell, or decimal text, as a wide signed or unsigned number.
struct Wide {
  // Stays false for cells with no integer reading: NULL, floating-point, points in time, byte
  // strings and text that is not a whole decimal number.
  bool ok = false;
  // Never true with a zero magnitude, which lets ScanInt subtract 1 from the magnitude of a
  // negative number.
  bool negative = false;
  uint64_t magnitude = 0;
};

Wide Widen(const Value& cell) {
  Wide w;
  auto from_signed = [&](int64_t v) {
    w.ok = true;
    w.negative = v < 0;
    // Negating the lowest int64_t directly would overflow. Adding 1 first keeps it in range: -2^63
    // becomes -(2^63 - 1), is negated to 2^63 - 1, and the final unsigned 1 gives 2^63.
    w.magnitude = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  };
  std::visit(Overload{
                 [&](bool v) { from_signed(v ? 1 : 0); },
                 [&](int32_t v) { from_signed(v); },
                 [&](int64_t v) { from_signed(v); },
                 [&](uint16_t v) { w = {true, false, v}; },
                 [&](uint32_t v) { w = {true, false, v}; },
                 [&](uint64_t v) { w = {true, false, v}; },
                 [&](const std::string& s) {
                   std::string_view t = s;
                   // The minus is taken off by hand because from_chars does not accept one for an
                   // unsigned type.
                   bool neg = !t.empty() && t[0] == '-';
                   if (neg) t.remove_prefix(1);
                   uint64_t m = 0;
                   auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), m);
                   // The whole text must be digits, so "12x" is refused. "-0" counts as plain
                   // zero, which also lets it fit an unsigned field.
                   if (ec == std::errc() && p == t.data() + t.size() && !t.empty()) w = {true, neg && m != 0, m};
                 },
                 [&](const auto&) {},
             },
             cell);
  return w;
}

template <class I>
core::Status ScanInt(const Value& cell, I& out, std::string_view name) {
  Wide w = Widen(cell);
  if (!w.ok) return Unsupported(cell, name);
  if (w.negative) {
    // Left out for unsigned targets, so a negative number falls through to the range error: -5
    // does not fit a uint16.
    if constexpr (std::is_signed_v<I>) {
      // The negative side reaches one further than the positive: for int32_t, 2147483648 is
      // accepted here but not below.
      if (w.magnitude <= static_cast<uint64_t>(std::numeric_limits<I>::max()) + 1) {
        // The magnitude less 1 always fits I, so no step overflows: 2147483648 becomes 2147483647,
        // then -2147483647, then -2147483648.
        out = static_cast<I>(-static_cast<I>(w.magnitude - 1) - 1);
        return {};
      }
    }
  } else if (w.magnitude <= static_cast<uint64_t>(std::numeric_limits<I>::max())) {
    out = static_cast<I>(w.magnitude);
    return {};
  }
  return core::Fail("value out of range for " + std::string(name));
}

// Unlike ScanInt, this parses straight into the target type, so a number out of range gets the
// same error as malformed text: "70000" is invalid uint16 text. A leading plus or space is refused
// too.
template <class I>
core::Status ParseInt(std::string_view text, I& out, std::string_view name) {
  I v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) {
    return core::Fail("invalid " + std::string(name) + " text \"" + std::string(text) + "\"");
  }
  out = v;
  return {};
}

}  // namespace

std::string_view KindName(const Value& cell) {
  return std::visit(Overload{
                        [](std::monostate) { return std::string_view("NULL"); },
                        [](bool) { return std::string_view("boolean"); },
                        [](double) { return std::string_view("floating-point number"); },
                        [](const std::string&) { return std::string_view("text"); },
                        [](Time) { return std::string_view("point in time"); },
                        [](const Bytes&) { return std::string_view("byte string"); },
                        [](const auto&) { return std::string_view("integer"); },
                    },
                    cell);
}

core::Status Scan(const Value& cell, bool& out) {
  // Text is settled before Widen, which would read "2" as a number and make it true.
  if (const auto* s = std::get_if<std::string>(&cell)) {
    if (*s == "1" || *s == "true") { out = true; return {}; }
    if (*s == "0" || *s == "false") { out = false; return {}; }
    return Unsupported(cell, "boolean");
  }
  Wide w = Widen(cell);
  if (!w.ok) return Unsupported(cell, "boolean");
  out = w.magnitude != 0;
  return {};
}

core::Status Scan(const Value& cell, int32_t& out) { return ScanInt(cell, out, "int32"); }
core::Status Scan(const Value& cell, int64_t& out) { return ScanInt(cell, out, "int64"); }
core::Status Scan(const Value& cell, uint16_t& out) { return ScanInt(cell, out, "uint16"); }
core::Status Scan(const Value& cell, uint32_t& out) { return ScanInt(cell, out, "uint32"); }

core::Status Scan(const Value& cell, double& out) {
  if (const auto* d = std::get_if<double>(&cell)) {
    out = *d;
    return {};
  }
  // Integers and whole-number text are accepted, but text such as "1.5" is not, as Widen reads
  // digits only. Magnitudes above 2^53 may be rounded.
  Wide w = Widen(cell);
  if (!w.ok) return Unsupported(cell, "float64");
  out = w.negative ? -static_cast<double>(w.magnitude) : static_cast<double>(w.magnitude);
  return {};
}

// Booleans have their own lambda and so become "true" or "false", not "1" or "0". The generic
// lambda is left with the integer kinds alone.
core::Status Scan(const Value& cell, std::string& out) {
  return std::visit(Overload{
                        [&](const std::string& s) -> core::Status { out = s; return {}; },
                        [&](const Bytes& b) -> core::Status { out = b.data; return {}; },
                        [&](Time t) -> core::Status { out = ToText(t); return {}; },
                        [&](bool b) -> core::Status { out = ToText(b); return {}; },
                        [&](std::monostate) { return Unsupported(cell, "string"); },
                        [&](double) { return Unsupported(cell, "string"); },
                        [&](const auto& v) -> core::Status {
                          // decltype(v) is a const reference, for which is_signed_v is false;
                          // without decay_t, a negative number would be written as a huge unsigned
                          // one.
                          if constexpr (std::is_signed_v<std::decay_t<decltype(v)>>) {
                            out = ToText(static_cast<int64_t>(v));
                          } else {
                            out = ToText(static_cast<uint64_t>(v));
                          }
                          return {};
                        },
                    },
                    cell);
}

core::Status Scan(const Value& cell, Time& out) {
  if (const auto* t = std::get_if<Time>(&cell)) {
    out = *t;
    return {};
  }
  return Unsupported(cell, "point in time");
}

core::Status Scan(const Value& cell, Bytes& out) {
  if (const auto* b = std::get_if<Bytes>(&cell)) {
    out = *b;
    return {};
  }
  // Text is accepted as well, its bytes copied unchanged.
  if (const auto* s = std::get_if<std::string>(&cell)) {
    out.data = *s;
    return {};
  }
  return Unsupported(cell, "byte string");
}

std::string ToText(bool v) { return v ? "true" : "false"; }

std::string ToText(int64_t v) {
  // The longest 64-bit number takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code needs no check. It writes no terminator; p marks the end.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

std::string ToText(uint64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

std::string ToText(Time v) {
  using namespace std::chrono;
  // floor rounds towards the past, which keeps the time of day non-negative before 1970: one
  // microsecond before the epoch is 1969-12-31T23:59:59.999999Z.
  const auto day = floor<days>(v);
  const year_month_day ymd(day);
  const hh_mm_ss<microseconds> tod(v - day);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                        static_cast<int>(tod.seconds().count()));
  std::string out(buf, static_cast<size_t>(n));
  // Trailing zeros are trimmed, so 500000 microseconds prints as ".5". The trimming stops before
  // the dot because a non-zero fraction has a non-zero digit.
  if (auto us = tod.subseconds().count(); us != 0) {
    std::snprintf(buf, sizeof buf, ".%06d", static_cast<int>(us));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  out += 'Z';
  return out;
}

core::Status FromText(std::string_view text, bool& out) {
  if (text == "true" || text == "1") { out = true; return {}; }
  if (text == "false" || text == "0") { out = false; return {}; }
  return core::Fail("invalid boolean text \"" + std::string(text) + "\"");
}
core::Status FromText(std::string_view text, int32_t& out) { return ParseInt(text, out, "int32"); }
core::Status FromText(std::string_view text, int64_t& out) { return ParseInt(text, out, "int64"); }
core::Status FromText(std::string_view text, uint16_t& out) { return ParseInt(text, out, "uint16"); }
core::Status FromText(std::string_view text, uint32_t& out) { return ParseInt(text, out, "uint32"); }
core::Status FromText(std::string_view text, std::string& out) { out = std::string(text); return {}; }
core::Status FromText(std::string_view text, Bytes& out) { out.data = std::string(text); return {}; }

core::Status FromText(std::string_view text, Time& out) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS[.ffffff]Z, or a space in place of the T and no zone
  // (the form the server writes).
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int consumed = 0;
  // sscanf needs a terminated string, which a string_view does not promise.
  std::string t(text);
  // The starred set consumes one "T" or space without counting it, and %n is not counted either,
  // so a full match returns 6. %n records where the fraction or zone begins.
  if (std::sscanf(t.c_str(), "%4d-%2u-%2u%*1[T ]%2u:%2u:%2u%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6) {
    return core::Fail("invalid point in time text \"" + t + "\"");
  }
  std::string_view rest = std::string_view(t).substr(static_cast<size_t>(consumed));
  int64_t us = 0;
  if (!rest.empty() && rest[0] == '.') {
    rest.remove_prefix(1);
    int digits = 0;
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
      // Digits past the sixth are consumed but dropped, not rounded.
      if (digits < 6) us = us * 10 + (rest[0] - '0');
      ++digits;
      rest.remove_prefix(1);
    }
    if (digits == 0) return core::Fail("invalid point in time text \"" + t + "\"");
    // Scales a short fraction to microseconds: ".5" gives 5 after one digit, and five more steps
    // make it 500000.
    for (; digits < 6; ++digits) us *= 10;
  }
  // The zone letter is optional, and text without it is read as UTC. An offset such as "+02:00"
  // stays in `rest` and is refused below.
  if (rest == "Z") rest.remove_prefix(1);
  const year_month_day ymd{year(y), month(mo), day(d)};
  // Checked before the conversion to sys_days, which would quietly turn 2023-02-29 into the first
  // of March. A leap second, written as 60, is refused.
  if (!rest.empty() || !ymd.ok() || h > 23 || mi > 59 || s > 59) {
    return core::Fail("invalid point in time text \"" + t + "\"");
  }
  out = Time(sys_days(ymd)) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
  return {};
}

}  // namespace values
