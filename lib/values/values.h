#pragma once
// The value types that records, setters and statements carry: points in time,
// byte strings, and three small containers: Null<T> (null or a value),
// Opt<T> (unset or set) and OptNull<T> (unset, null or a value).
// `Value` is one bound statement argument or one scanned cell. All are plain
// values that own what they hold, for one thread at a time while changed.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/core/error.h"

namespace values {

// A point in time, kept to the microsecond (the storage database's finest
// DATETIME precision). A record made without a row holds the zero point.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// A byte string: binary column data that is not text.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// One statement argument or one result cell. monostate is SQL NULL.
using Value = std::variant<std::monostate, bool, int32_t, int64_t, uint16_t, uint32_t, uint64_t, double,
                           std::string, Time, Bytes>;

// Null<T>: a column value that may be NULL.
// A value that converts to T and is not the container itself.
template <class U, class T, class Self>
concept ValueFor = std::constructible_from<T, U&&> && !std::same_as<std::remove_cvref_t<U>, Self>;

template <class T>
class Null {
 public:
  Null() = default;
  template <ValueFor<T, Null> U>
  Null(U&& v) : valid_(true), value_(std::forward<U>(v)) {}  // NOLINT: implicit from a value reads naturally

  bool IsNull() const { return !valid_; }
  bool IsValue() const { return valid_; }
  // The value; for a null, the zero value of T.
  const T& GetOrZero() const { return value_; }
  T& GetOrZero() { return value_; }
  const T* Ptr() const { return valid_ ? &value_ : nullptr; }

  void Set(T v) { valid_ = true; value_ = std::move(v); }
  void SetNull() { valid_ = false; value_ = T{}; }

  friend bool operator==(const Null& a, const Null& b) {
    return a.valid_ == b.valid_ && (!a.valid_ || a.value_ == b.value_);
  }

 private:
  bool valid_ = false;
  T value_{};
};

// Opt<T>: a field that may be left unset.
template <class T>
class Opt {
 public:
  Opt() = default;
  template <ValueFor<T, Opt> U>
  Opt(U&& v) : set_(true), value_(std::forward<U>(v)) {}  // NOLINT
  bool IsSet() const { return set_; }
  bool IsUnset() const { return !set_; }
  const T& GetOrZero() const { return value_; }
  void Set(T v) { set_ = true; value_ = std::move(v); }
  void Unset() { set_ = false; value_ = T{}; }
  friend bool operator==(const Opt&, const Opt&) = default;

 private:
  bool set_ = false;
  T value_{};
};

// OptNull<T>: a nullable field that may also be left unset.
template <class T>
class OptNull {
 public:
  enum class State : uint8_t { kUnset = 0, kNull = 1, kValue = 2 };

  OptNull() = default;
  template <ValueFor<T, OptNull> U>
  OptNull(U&& v) : state_(State::kValue), value_(std::forward<U>(v)) {}  // NOLINT
  static OptNull MakeNull() { OptNull o; o.state_ = State::kNull; return o; }

  State state() const { return state_; }
  bool IsUnset() const { return state_ == State::kUnset; }
  bool IsNull() const { return state_ == State::kNull; }
  bool IsValue() const { return state_ == State::kValue; }
  const T& GetOrZero() const { return value_; }

  void Set(T v) { state_ = State::kValue; value_ = std::move(v); }
  void SetNull() { state_ = State::kNull; value_ = T{}; }
  void Unset() { state_ = State::kUnset; value_ = T{}; }

  // The nullable value it holds. Only for a field that is null or set; an
  // unset field has none, and a field in no valid state at all stops the
  // process with "no value present".
  Null<T> MustGetNull() const {
    switch (state_) {
      case State::kNull: return Null<T>();
      case State::kValue: return Null<T>(value_);
      case State::kUnset: break;
    }
    std::fputs("no value present\n", stderr);
    std::abort();
  }

  // Forces a raw state, as a corrupt setter would hold. For tests of the
  // "no value present" stop only.
  void ForceStateForTesting(uint8_t raw) { state_ = static_cast<State>(raw); }

  friend bool operator==(const OptNull&, const OptNull&) = default;

 private:
  State state_ = State::kUnset;
  T value_{};
};

// Binding: every supported field type turns into a statement argument.
inline Value ToValue(bool v) { return v; }
inline Value ToValue(int32_t v) { return v; }
inline Value ToValue(int64_t v) { return v; }
inline Value ToValue(uint16_t v) { return v; }
inline Value ToValue(uint32_t v) { return v; }
inline Value ToValue(double v) { return v; }
inline Value ToValue(const std::string& v) { return v; }
inline Value ToValue(std::string_view v) { return std::string(v); }
inline Value ToValue(const char* v) { return std::string(v); }
inline Value ToValue(Time v) { return v; }
inline Value ToValue(const Bytes& v) { return v; }
template <class T>
Value ToValue(const Null<T>& v) {
  return v.IsNull() ? Value() : ToValue(v.GetOrZero());
}

// Scanning: a result cell into a field. Fails when the cell's kind does not
// fit the field (text into a point in time, NULL into a plain field, a number
// outside the field's range).
core::Status Scan(const Value& cell, bool& out);
core::Status Scan(const Value& cell, int32_t& out);
core::Status Scan(const Value& cell, int64_t& out);
core::Status Scan(const Value& cell, uint16_t& out);
core::Status Scan(const Value& cell, uint32_t& out);
core::Status Scan(const Value& cell, double& out);
core::Status Scan(const Value& cell, std::string& out);
core::Status Scan(const Value& cell, Time& out);
core::Status Scan(const Value& cell, Bytes& out);
template <class T>
core::Status Scan(const Value& cell, Null<T>& out) {
  if (std::holds_alternative<std::monostate>(cell)) {
    out.SetNull();
    return {};
  }
  T v{};
  if (auto st = Scan(cell, v); !st) return st;
  out.Set(std::move(v));
  return {};
}

// Text forms. A point in time reads and writes as RFC 3339 in UTC with the
// fraction only when it is not zero ("2024-05-01T10:20:30Z",
// "2024-05-01T10:20:30.5Z"); a byte string as its bytes; booleans as
// "true"/"false". A null writes as the empty text, and empty text reads as null.
std::string ToText(bool v);
std::string ToText(int64_t v);
std::string ToText(uint64_t v);
inline std::string ToText(int32_t v) { return ToText(static_cast<int64_t>(v)); }
inline std::string ToText(uint16_t v) { return ToText(static_cast<uint64_t>(v)); }
inline std::string ToText(uint32_t v) { return ToText(static_cast<uint64_t>(v)); }
inline std::string ToText(const std::string& v) { return v; }
std::string ToText(Time v);
inline std::string ToText(const Bytes& v) { return v.data; }
template <class T>
std::string ToText(const Null<T>& v) {
  return v.IsNull() ? std::string() : ToText(v.GetOrZero());
}

core::Status FromText(std::string_view text, bool& out);
core::Status FromText(std::string_view text, int32_t& out);
core::Status FromText(std::string_view text, int64_t& out);
core::Status FromText(std::string_view text, uint16_t& out);
core::Status FromText(std::string_view text, uint32_t& out);
core::Status FromText(std::string_view text, std::string& out);
core::Status FromText(std::string_view text, Time& out);
core::Status FromText(std::string_view text, Bytes& out);
template <class T>
core::Status FromText(std::string_view text, Null<T>& out) {
  if (text.empty()) {
    out.SetNull();
    return {};
  }
  T v{};
  if (auto st = FromText(text, v); !st) return st;
  out.Set(std::move(v));
  return {};
}

// The name of a cell's kind, for scan errors ("text", "integer", "NULL", ...).
std::string_view KindName(const Value& cell);

}  // namespace values
