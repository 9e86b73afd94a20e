#pragma once
// The report file's life on disk: the earlier one removed, the new one
// created and, at the end, closed.

#include <string>

#include "lib/core/error.h"

namespace korrin {

// The report's name, in the working directory.
inline constexpr char kReportPath[] = "aips-report.csv";

// Removes `path` unless it is a directory. A missing file is no error; a
// symbolic link is removed itself, never its target; a directory is left in
// place. Fails with the file system's text ("remove PATH: permission
// denied").
core::Status RemoveUnlessDirectory(const std::string& path);

// Creates `path` for reading and writing, truncated, with permission bits
// 0666 before the process's file-creation mask, and returns its descriptor,
// which the caller closes. Fails with "open PATH: REASON" (a directory of
// that name gives "is a directory").
core::Result<int> CreateTruncated(const std::string& path);

// Closes `fd`, reporting a failure as "close PATH: REASON".
core::Status Close(int fd, const std::string& path);

}  // namespace korrin
