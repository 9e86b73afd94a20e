#pragma once
// An input file for the list readers: opened once, read through a Source,
// closed when the FileSource goes.

#include <cstddef>
#include <string>

#include "lib/core/error.h"
#include "lib/csv/scanner.h"

namespace csv {

// An open file. Move-only; not to be shared across threads. Sources it hands
// out refer to it and must not be used after it is destroyed or moved from.
class FileSource {
 public:
  // Opens `path` for reading: "open PATH: no such file or directory".
  static core::Result<FileSource> Open(const std::string& path);
  // The same, with `name` in place of the path in every error of the file
  // ("open NAME: ...", "read NAME: ...").
  static core::Result<FileSource> Open(const std::string& path, std::string name);

  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource();

  // Reads the file from where the last read ended; errors read like "read
  // PATH: is a directory".
  Source source();

  // The file's size when it was opened, if it is a regular file, else 0: a
  // hint for reserving, never a limit.
  std::size_t size() const { return size_; }

 private:
  FileSource(int fd, std::string name, std::size_t size) : fd_(fd), name_(std::move(name)), size_(size) {}

  int fd_;
  std::string name_;  // as the errors name the file
  std::size_t size_;
};

}  // namespace csv
