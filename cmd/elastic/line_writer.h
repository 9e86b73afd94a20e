#pragma once
// Unbuffered line output: each line goes to its file descriptor in one
// write, so that a run stopped at any point leaves every line written so far.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "lib/core/error.h"

namespace elastic {

// Writes `text` and a line feed to `fd` in one system call (repeated only
// for what a partial write left over). Returns the system's error number on
// failure, or core::kWroteNothing.
std::expected<void, int> WriteLine(int fd, std::string_view text);

// A line to standard output; a failure to print is not an error of the run.
void PrintLine(std::string_view text);

// The result file, created or truncated when opened and closed when the
// object goes away. It holds whole lines only: a write that fails part way
// (a full disk, a file-size limit) is taken back, so the file ends at the
// last complete line, and the object may be used again after it. Not for
// use from two threads at once; nothing else may write the file meanwhile.
class ResultFile {
 public:
  // Opens `path` for writing, created with permission bits 0644 before the
  // file-creation mask, or truncated. Fails with "open PATH: REASON".
  static core::Result<ResultFile> Create(std::string path);

  ResultFile(ResultFile&& other) noexcept;
  ResultFile& operator=(ResultFile&&) = delete;
  ~ResultFile();

  // Writes `text` and a line feed. Fails with "write PATH: REASON", the
  // file then ending where it did before the call.
  core::Status WriteLine(std::string_view text);

 private:
  ResultFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
  off_t complete_ = 0;  // the size of the whole lines written
};

}  // namespace elastic
