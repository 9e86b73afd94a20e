// elastic: checks the names of an AIP list against the search index.

#include <string>

#include "cmd/elastic/run.h"
#include "cmd/elastic/search.h"
#include "lib/flag/flag.h"
#include "lib/mysql/dsn.h"
#include "lib/secret/secret.h"
#include "lib/startup/startup.h"

namespace {

int Main(int argc, char** argv) {
  flag::FlagSet flags(argc > 0 ? argv[0] : "elastic");
  const std::string& csv = flags.String("csv", "aips.csv", "Path to the CSV file containing AIP names");
  const std::string& elastic = flags.String("elastic", "http://127.0.0.1:62002", "elastic search URL");
  // Accepted for the sake of existing command lines; nothing reads it.
  flags.String("mysql", "root@tcp(127.0.0.1:62001)/TESSEL", "mysql connection string");
  switch (flags.Parse(argc, argv)) {
    case flag::FlagSet::Outcome::kOk: break;
    case flag::FlagSet::Outcome::kHelp: return 0;
    case flag::FlagSet::Outcome::kError: return 2;
  }
  // The parsed values are copies; the process list shows the original
  // bytes, of every time an option was given.
  for (char* given : flags.Sources("elastic")) secret::Blank(given, elastic::SearchPasswordRange(given));
  for (char* given : flags.Sources("mysql")) secret::Blank(given, mysql::PasswordRange(given));
  return elastic::Run({.csv = csv, .elastic = elastic});
}

}  // namespace

int main(int argc, char** argv) { return startup::RunMain(argc, argv, Main); }
