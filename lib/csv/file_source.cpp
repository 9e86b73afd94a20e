/*
 * Owns one file descriptor from open to close and exposes its reads as a callable. The callable
 * uses this object's descriptor and path, so all sources from it share one file position.
 */
#include "lib/csv/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace csv {

core::Result<FileSource> FileSource::Open(std::string path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::Fail(core::SystemMessage("open", path, errno));
  struct stat st {};
  // A failed fstat costs only the size hint, not the open.
  const std::size_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  return FileSource(fd, std::move(path), size);
}

// The -1 left behind keeps the moved-from destructor from closing the descriptor.
FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Source FileSource::source() {
  return [this](char* out, std::size_t size) -> core::Result<std::size_t> {
    for (;;) {
      const ssize_t n = ::read(fd_, out, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return core::Fail(core::SystemMessage("read", path_, errno));
    }
  };
}

}  // namespace csv
