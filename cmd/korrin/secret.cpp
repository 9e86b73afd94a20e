/*
 * Overwrites a connection string's password where it stands, using the byte range that the mysql
 * library finds.
 */
#include "cmd/korrin/secret.h"

#include <cstring>
#include <string_view>

#include "lib/mysql/dsn.h"

namespace korrin {

void HidePassword(char* dsn) {
  if (dsn == nullptr) return;
  const auto range = mysql::PasswordRange(std::string_view(dsn));
  if (!range) return;
  std::memset(dsn + range->offset, 'x', range->size);
}

}  // namespace korrin
