#include "lib/core/write.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

#include "lib/core/error.h"

namespace core {

std::expected<void, int> WriteAll(int fd, std::initializer_list<std::string_view> pieces) noexcept {
  // Few pieces are ever given; a fixed array keeps the call free of
  // allocation, and more pieces than it holds go in several calls.
  constexpr std::size_t kMaxPieces = 8;
  const std::string_view* next = pieces.begin();
  std::size_t offset = 0;  // bytes of *next already written
  while (true) {
    while (next != pieces.end() && offset == next->size()) {
      ++next;
      offset = 0;
    }
    if (next == pieces.end()) return {};
    std::array<iovec, kMaxPieces> iov;
    std::size_t count = 0;
    for (const std::string_view* p = next; p != pieces.end() && count < kMaxPieces; ++p) {
      const std::size_t skip = p == next ? offset : 0;
      if (p->size() == skip) continue;
      iov[count++] = {const_cast<char*>(p->data() + skip), p->size() - skip};
    }
    const ssize_t n = ::writev(fd, iov.data(), static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return std::unexpected(kWroteNothing);
    // Step over what was written, piece by piece.
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      const std::size_t step = std::min(left, next->size() - offset);
      offset += step;
      left -= step;
      if (offset == next->size()) {
        ++next;
        offset = 0;
      }
    }
  }
}

std::string WriteMessage(std::string_view path, int err) {
  if (err == kWroteNothing) return "write " + std::string(path) + ": short write";
  return SystemMessage("write", path, err);
}

}  // namespace core
