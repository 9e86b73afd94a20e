#pragma once
// The lookup of every name of the AIP list in the storage database.

#include <string>

#include "lib/core/error.h"

namespace korrin {

// What the command line chose.
struct Options {
  std::string csv;    // path of the AIP list
  std::string mysql;  // connection string of the storage database
};

// Reads the whole AIP list, connects to the database and pings it, replaces
// "aips-report.csv" in the working directory, looks up every name in list
// order (printing "AIP Found: PATH" for each match as it comes), then writes
// one report row a name (the name, then its paths) and closes the report.
// Returns the first failure, after which nothing more is done: before the
// report is created an earlier one is untouched; a failed lookup leaves it
// empty.
core::Status Run(const Options& options);

}  // namespace korrin
