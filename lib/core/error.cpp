/*
 * Builds errors as chains of immutable shared nodes, outermost text first. Each factory makes one
 * fresh node and links it to the cause's node, so causes are shared, not copied. Is() follows
 * those links comparing node addresses, so equal texts never match by themselves.
 */
#include "lib/core/error.h"

#include <cctype>
#include <cstring>

namespace core {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), nullptr}));
}

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.message();
  return WithCause(std::move(text), cause);
}

Error Error::WithCause(std::string message, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), cause.node_}));
}

Error Error::WithValue(std::any value) const {
  // The copy shares the node, which keeps text and identity; only its own value pointer is
  // replaced.
  Error e = *this;
  e.value_ = std::make_shared<const std::any>(std::move(value));
  return e;
}

bool Error::Is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

std::string SystemMessage(std::string_view op, std::string_view path, int err) {
  // Copied at once, since a later strerror call may overwrite its buffer.
  std::string reason = std::strerror(err);
  // strerror capitalises its first word; reasons read in lower case here.
  if (!reason.empty() && !(reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[1])))) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return text;
}

}  // namespace core
