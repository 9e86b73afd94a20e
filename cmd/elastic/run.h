#pragma once
// The lookup of every name of the AIP list in the search index.

#include <string>

namespace elastic {

// What the command line chose.
struct Options {
  std::string csv;      // path of the AIP list
  std::string elastic;  // base address of the search service
};

// Reads the AIP list, creates "aip_names.txt" in the working directory and
// asks the search service for each trimmed name in turn: a name with exactly
// one match is printed as "AIP Found: " and the matched document's name and
// written to the file; a name with none is passed over; at the first name
// with more than one match two warning lines are printed and the run stops.
// Returns the exit status: 0 when every name was handled, 1 at a name with
// more than one match, 2 after any failure, whose text has been written to
// standard error after "panic: ".
int Run(const Options& options);

}  // namespace elastic
