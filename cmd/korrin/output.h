#pragma once
// Unbuffered writes to a file descriptor.

#include <string_view>

namespace korrin {

// Writes all of `bytes` to `fd` at once, retrying after a signal or a
// partial write. A failure is dropped: the caller's output is best effort.
void WriteAll(int fd, std::string_view bytes);

}  // namespace korrin
