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

namespace {

// The server, with every statement written out as the stock client gets it:
// each "?" replaced by its integer argument (the load binds only ids).
class Dumper : public sql::Executor {
 public:
  Dumper(sql::Executor& server, bool dump) : server_(server), dump_(dump) {}

  core::Result<sql::Rows> Query(const sql::Context& ctx, std::string_view text,
                                std::span<const values::Value> args) override {
    if (dump_) Write(text, args);
    return server_.Query(ctx, text, args);
  }
  core::Result<sql::ExecResult> Exec(const sql::Context& ctx, std::string_view text,
                                     std::span<const values::Value> args) override {
    return server_.Exec(ctx, text, args);
  }

 private:
  static void Write(std::string_view text, std::span<const values::Value> args) {
    std::string out;
    out.reserve(text.size() + args.size() * 8);
    size_t next = 0;
    for (char c : text) {
      if (c != '?') {
        out += c;
        continue;
      }
      const auto& v = args[next++];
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

  sql::Executor& server_;
  bool dump_;
};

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
  Dumper server(**pool, argc == 4);
  if (auto st = packages.LoadPackageLocationsFiles(ctx, server); !st) {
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
