// Parses the input as a connection string and holds the parser to two
// promises about the password: the range that callers blank in place is the
// password the parser reads, and no error text shows the password, neither
// as it is nor in the escaped form in which messages quote text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/core/text.h"
#include "lib/mysql/dsn.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view dsn, std::string_view message) {
  std::fprintf(stderr, "connection string: %s\n  input: %s\n  error: %s\n", what, core::Quote(dsn).c_str(),
               core::Quote(message).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view dsn(reinterpret_cast<const char*>(bytes), size);
  const auto parsed = mysql::ParseDSN(dsn);
  const auto range = mysql::PasswordRange(dsn);
  if (parsed && !parsed->password.empty() &&
      (!range || dsn.substr(range->offset, range->size) != parsed->password)) {
    Fail("the password range is not the password read", dsn, "");
  }
  if (!range) return 0;
  const std::string_view password = dsn.substr(range->offset, range->size);

  // The same string with another password of the same length, in a letter
  // the string does not hold anywhere: letters cannot move the password's
  // bounds, and no other part of the string holds that password, so its
  // error shows every part as it is.
  char fill = 'A';
  while (fill <= 'Z' && dsn.find(fill) != std::string_view::npos) ++fill;
  if (fill > 'Z') return 0;
  std::string other(dsn);
  other.replace(range->offset, range->size, std::string(range->size, fill));
  const auto other_parsed = mysql::ParseDSN(other);
  if (parsed.has_value() != other_parsed.has_value()) Fail("the password decides whether it parses", dsn, "");
  if (parsed) return 0;

  // A form of the password may show in the error only where the error for
  // the other password shows it too: then it is text of the string's other
  // parts (a user or port that equals the password) or of the message itself
  // (a password such as "tcp" or "port"), not text taken from the password.
  const std::string& message = parsed.error().message();
  const std::string& other_message = other_parsed.error().message();
  const std::string quoted = core::Quote(password);
  const std::string_view escaped = std::string_view(quoted).substr(1, quoted.size() - 2);
  for (const std::string_view form : {password, escaped}) {
    if (message.find(form) != std::string::npos && other_message.find(form) == std::string::npos) {
      Fail("the error shows the password", dsn, message);
    }
  }
  return 0;
}
