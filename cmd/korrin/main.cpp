// korrin: checks the names of an AIP list against the storage database's
// package table and writes "aips-report.csv".

#include <string>

#include "cmd/korrin/run.h"
#include "lib/flag/flag.h"
#include "lib/mysql/dsn.h"
#include "lib/secret/secret.h"
#include "lib/startup/startup.h"

namespace {

int Main(int argc, char** argv) {
  flag::FlagSet flags(argc > 0 ? argv[0] : "korrin");
  const std::string& csv = flags.String("csv", "aips.csv", "Path to the CSV file containing AIP names");
  const std::string& mysql =
      flags.String("mysql", "root@tcp(127.0.0.1:62001)/KORRIN?parseTime=true", "mysql connection string");
  switch (flags.Parse(argc, argv)) {
    case flag::FlagSet::Outcome::kOk: break;
    case flag::FlagSet::Outcome::kHelp: return 0;
    case flag::FlagSet::Outcome::kError: return 2;
  }
  // The parsed value is a copy; the process list shows the original bytes,
  // of every time the option was given.
  for (char* given : flags.Sources("mysql")) secret::Blank(given, mysql::PasswordRange(given));

  // Before the run starts a thread, so that every thread leaves the signals
  // to the watch.
  auto signals = korrin::SignalWatch::Start();
  if (!signals) {
    startup::Panic(signals.error().message());
    return 2;
  }
  if (auto st = korrin::Run({.csv = csv, .mysql = mysql, .signals = signals->get()}); !st) {
    startup::Panic(st.error().message());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return startup::RunMain(argc, argv, Main); }
