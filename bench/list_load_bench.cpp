// One list load as a whole process, for bench/list_load_vs_mariadb: N
// package records (ids 1 to N, made here; a list load needs only their keys)
// get their files in one list load through the data-model package.
//
//   list_load_bench DSN N            loads, checks that every package got
//                                    exactly one file, prints nothing
//   list_load_bench DSN N --dump     also writes every statement the load
//                                    sent to standard output, its arguments
//                                    written in, each ended by ";"
//
// Exits 1 when the load fails or the files do not add up.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "database/tessel/models/package.h"
#include "lib/mysql/pool.h"
#include "tests/support/fake_executor.h"

namespace {

// Every query the load sent, as the stock client gets it: each "?" replaced
// by its integer argument (the load binds only ids), each ended by ";".
void Dump(const testsupport::FakeExecutor& server) {
  for (const auto& statement : server.statements()) {
    std::string out;
    out.reserve(statement.sql.size() + statement.args.size() * 8);
    size_t next = 0;
    for (char c : statement.sql) {
      if (c != '?') {
        out += c;
        continue;
      }
      const auto& v = statement.args[next++];
      if (const auto* i = std::get_if<int32_t>(&v)) {
        out += std::to_string(*i);
      } else if (const auto* l = std::get_if<int64_t>(&v)) {
        out += std::to_string(*l);
      } else {
        std::fputs("list_load_bench: only integer arguments can be written out\n", stderr);
        std::exit(1);
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputs(";\n", stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "--dump")) {
    std::fputs("usage: list_load_bench DSN N [--dump]\n", stderr);
    return 2;
  }
  const int32_t n = static_cast<int32_t>(std::atol(argv[2]));
  auto pool = mysql::Pool::Open(argv[1]);
  if (!pool) {
    std::fprintf(stderr, "list_load_bench: %s\n", pool.error().message().c_str());
    return 1;
  }
  sql::Store store;
  sql::Context ctx(store);
  models::LocationsPackageSlice packages;
  packages.reserve(static_cast<size_t>(n));
  for (int32_t id = 1; id <= n; ++id) {
    auto* p = store.New<models::LocationsPackage>();
    p->ID = id;
    packages.push_back(p);
  }
  // Timed runs talk to the pool itself; a dump records on the way.
  const bool dump = argc == 4;
  testsupport::FakeExecutor recorder(**pool);
  const auto st = packages.LoadPackageLocationsFiles(ctx, dump ? static_cast<sql::Executor&>(recorder) : **pool);
  if (dump) Dump(recorder);
  if (!st) {
    std::fprintf(stderr, "list_load_bench: %s\n", st.error().message().c_str());
    return 1;
  }
  for (const auto* p : packages) {
    if (p->R.PackageLocationsFiles.size() != 1) {
      std::fprintf(stderr, "list_load_bench: package %d has %zu files\n", p->ID, p->R.PackageLocationsFiles.size());
      return 1;
    }
  }
  return 0;
}
