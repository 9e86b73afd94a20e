/*
 * Opens a file read-only and hands out a callable that reads its descriptor through the owning
 * object, whose destructor closes it.
 */
#include "lib/csv/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace csv {

core::Result<FileSource> FileSource::Open(const std::string& path) { return Open(path, path); }

core::Result<FileSource> FileSource::Open(const std::string& path, std::string name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::Fail(core::SystemMessage("open", name, errno));
  struct stat st {};
  // A failed fstat costs only the size hint: opening still succeeds with 0, as for a pipe.
  const std::size_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  return FileSource(fd, std::move(name), size);
}

// Leaves -1 behind, so the moved-from object's destructor skips the close and the descriptor is
// closed once.
FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), size_(other.size_) {}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Source FileSource::source() {
  return [this](char* out, std::size_t size) -> core::Result<std::size_t> {
    for (;;) {
      const ssize_t n = ::read(fd_, out, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      // EINTR means a signal arrived before any byte was read, so repeating the call loses
      // nothing.
      if (errno != EINTR) return core::Fail(core::SystemMessage("read", name_, errno));
    }
  };
}

}  // namespace csv
