// korrin's run (the same code as the program's, without its option parsing)
// with a given number of lookups in flight:
//
//   korrin_in_flight N CSV DSN
//
// For the benchmark only; it shows the password of DSN in the process list.

#include <cstdlib>
#include <iostream>
#include <string>

#include "cmd/korrin/run.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[1]) < 1) {
    std::cerr << "usage: korrin_in_flight N CSV DSN\n";
    return 2;
  }
  const korrin::Options options{
      .csv = argv[2], .mysql = argv[3], .lookups_in_flight = static_cast<std::size_t>(std::atoi(argv[1]))};
  if (auto st = korrin::Run(options); !st) {
    std::cerr << "panic: " << st.error().message() << "\n";
    return 2;
  }
  return 0;
}
