#pragma once
// The lookup of every name of the AIP list in the storage database.

#include <cstddef>
#include <string>

#include "cmd/korrin/lookup.h"
#include "cmd/korrin/signals.h"
#include "lib/core/error.h"

namespace korrin {

// What the command line chose.
struct Options {
  std::string csv;    // path of the AIP list; its errors show "***" for one
                      // that holds the connection string's password
  std::string mysql;  // connection string of the storage database
  // Lookups running at once, each on a connection of its own. No option
  // sets it: the program always keeps kLookupsInFlight; the benchmark's
  // harness runs the same code with one.
  std::size_t lookups_in_flight = kLookupsInFlight;
  // Where the signals that end a run are taken, or none. From the pool's
  // opening until every lookup is done, a signal stops what runs on the
  // pool before it ends the process; before and after, it ends the
  // process at once.
  SignalWatch* signals = nullptr;
};

// Reads the whole AIP list, connects to the database and pings it, replaces
// "aips-report.csv" in the working directory, looks up every name (up to
// `lookups_in_flight` at once, printing "AIP Found: PATH" for each match in
// list order, as if one name were looked up after another), then writes
// one report row a name (the name, then its paths) and closes the report.
// Returns the first failure, after which nothing more is done: before the
// report is created an earlier one is untouched; a failed lookup leaves it
// empty, and so does a signal taken while the lookups run, which ends the
// process (see Options::signals) rather than return.
core::Status Run(const Options& options);

}  // namespace korrin
