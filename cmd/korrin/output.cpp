/*
 * Sends bytes straight to a descriptor, bypassing stdio's buffers.
 */
#include "cmd/korrin/output.h"

#include <unistd.h>

#include <cerrno>

namespace korrin {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // n is not negative here; 3 written of 10 leaves 7 to send.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace korrin
