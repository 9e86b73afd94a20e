#include "cmd/korrin/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korrin {

core::Status RemoveUnlessDirectory(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return core::Fail(core::SystemMessage("lstat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) return {};
  // Something may remove the file between the two calls; that is as good.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return core::Fail(core::SystemMessage("remove", path, errno));
  }
  return {};
}

core::Result<int> CreateTruncated(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return core::Fail(core::SystemMessage("open", path, errno));
  return fd;
}

core::Status Close(int fd, const std::string& path) {
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never retried.
  if (::close(fd) != 0) return core::Fail(core::SystemMessage("close", path, errno));
  return {};
}

}  // namespace korrin
