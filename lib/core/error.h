#pragma once
// Error values shared by every layer: a message, an optional cause, and an
// identity that survives wrapping, so a condition such as "no rows" can be
// recognised by what it is rather than by its text. An error may also carry
// a value: what the failed operation had produced before it failed.
//
// An Error is an immutable value, cheap to copy; copies may be read on any
// number of threads at once.

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace core {

class Error {
 public:
  // A new error with its own identity.
  static Error New(std::string message);
  // An error whose text is `context` + ": " + cause's text and whose chain
  // holds `cause`, so Is() still finds the cause's identity.
  static Error Wrap(std::string_view context, const Error& cause);
  // An error with a text of its own that still carries `cause` in its chain.
  static Error WithCause(std::string message, const Error& cause);

  const std::string& message() const { return node_->message; }
  // True when this error or any error it wraps is `target` itself.
  bool Is(const Error& target) const;

  // This error, the same in text and identity (== holds), carrying `value`.
  // Wrapping the result does not carry the value on.
  Error WithValue(std::any value) const;
  // The carried value when it is exactly a T; nullptr when the error carries
  // none or one of another type. Valid while this error or a copy lives.
  template <class T>
  const T* Value() const {
    return value_ ? std::any_cast<T>(value_.get()) : nullptr;
  }

  // Same identity; a carried value plays no part.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
  std::shared_ptr<const std::any> value_;
};

template <class T>
using Result = std::expected<T, Error>;

// The result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error::New(std::move(message))); }

// Text of a system error number as operations report it: "open aips.csv: no
// such file or directory" (operation, path, lower-case reason).
std::string SystemMessage(std::string_view op, std::string_view path, int err);

}  // namespace core
