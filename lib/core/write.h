#pragma once
// Writing a whole buffer to a file descriptor, the one way every layer does
// it: a write cut short by a signal is repeated, a partial write goes on
// with what it left over, and a write that takes nothing ends the attempt.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace core {

// The error number WriteAll reports when write(2) took none of a non-empty
// rest without giving a reason; trying again would take none either.
inline constexpr int kWroteNothing = 0;

// Writes every byte of `pieces`, one after another, to `fd`: in one system
// call when the descriptor takes them at once, so that a line given as
// pieces reaches a pipe or terminal whole. Retries after EINTR and after a
// partial write. Returns the system's error number of the write that
// failed, or kWroteNothing; part of the bytes may have been written then.
// Allocates nothing, so it serves when memory has run out. Safe from any
// thread; writes of two threads to one descriptor may interleave.
std::expected<void, int> WriteAll(int fd, std::initializer_list<std::string_view> pieces) noexcept;
inline std::expected<void, int> WriteAll(int fd, std::string_view bytes) noexcept { return WriteAll(fd, {bytes}); }

// The text of a failed write of `path` as operations report it: "write
// PATH: no space left on device", or "write PATH: short write" for
// kWroteNothing.
std::string WriteMessage(std::string_view path, int err);

}  // namespace core
