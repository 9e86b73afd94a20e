#include "cmd/elastic/line_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "lib/core/write.h"

namespace elastic {

std::expected<void, int> WriteLine(int fd, std::string_view text) { return core::WriteAll(fd, {text, "\n"}); }

void PrintLine(std::string_view text) { (void)WriteLine(STDOUT_FILENO, text); }

core::Result<ResultFile> ResultFile::Create(std::string path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return core::Fail(core::SystemMessage("open", path, errno));
  return ResultFile(std::move(path), fd);
}

ResultFile::ResultFile(ResultFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), complete_(other.complete_) {}

ResultFile::~ResultFile() {
  if (fd_ >= 0) ::close(fd_);
}

core::Status ResultFile::WriteLine(std::string_view text) {
  if (const auto written = elastic::WriteLine(fd_, text); !written) {
    // Part of the line may have reached the file; cutting it off is allowed
    // under a file-size limit and on a full disk alike.
    (void)!::ftruncate(fd_, complete_);
    (void)::lseek(fd_, complete_, SEEK_SET);
    return core::Fail(core::WriteMessage(path_, written.error()));
  }
  complete_ += static_cast<off_t>(text.size() + 1);
  return {};
}

}  // namespace elastic
