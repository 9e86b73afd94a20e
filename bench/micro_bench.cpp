// Micro benchmarks of the work korrin does besides waiting for the server:
// the package start-up, reading the AIP list, and matching loaded rows to
// records in a list load. Each pairs the real work with a baseline measured
// in the same run; bench/micro prints their ratios.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "database/tessel/models/package.h"
#include "lib/csv/reader.h"
#include "tests/support/fake_executor.h"

namespace {

// Start-up: every table view and filter registry of the package.
void BM_PackageStartup(benchmark::State& state) {
  for (auto _ : state) {
    models::Package p;
    benchmark::DoNotOptimize(&p);
  }
}
BENCHMARK(BM_PackageStartup);

// Baseline: one columns view a table, no registries.
void BM_ColumnsViewsOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto a = models::buildLocationsPackageColumns("locations_package");
    benchmark::DoNotOptimize(&a);
  }
}
BENCHMARK(BM_ColumnsViewsOnly);

std::string AipList(int rows) {
  std::string s;
  for (int i = 0; i < rows; ++i) {
    s += "transfer-" + std::to_string(i) + "-5b8c3e2a-8f3b-4a4f-9a4e-1d2c3b4a5f6e,";
    s += (i % 7 == 0) ? "\"quoted, with comma\"" : "plain";
    s += "\n";
  }
  return s;
}

void BM_CsvParse(benchmark::State& state) {
  const std::string data = AipList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto records = csv::Parse(data);
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CsvParse)->Arg(100000);

// Baseline: find every line end and copy each line once.
void BM_LineSplit(benchmark::State& state) {
  const std::string data = AipList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> lines;
    const char* p = data.data();
    const char* end = p + data.size();
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (nl == nullptr) nl = end;
      lines.emplace_back(p, nl);
      p = nl + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_LineSplit)->Arg(100000);

// An executor that answers every query with events for `packages`
// packages, `per` each, and writes nothing down.
testsupport::FakeExecutor EventRows(int packages, int per) {
  testsupport::FakeExecutor e;
  e.record = false;
  for (const auto& c : models::locationsEventTable::kColumns) e.rows.columns.emplace_back(c.name);
  for (int p = 0; p < packages; ++p) {
    for (int i = 0; i < per; ++i) {
      std::vector<values::Value> row(e.rows.columns.size(), values::Value(std::string()));
      row[0] = int64_t{p * per + i};
      row[3] = int64_t{1};
      row[7] = values::Time{};
      row[9] = values::Value();
      row[10] = "package-" + std::to_string(p);
      e.rows.rows.push_back(std::move(row));
    }
  }
  return e;
}

// A list load of a to-many relationship: the query (canned), scanning every
// row into a record, then matching rows to packages by key.
void BM_ListLoadMatching(benchmark::State& state) {
  const int packages = static_cast<int>(state.range(0));
  testsupport::FakeExecutor exec = EventRows(packages, 4);
  for (auto _ : state) {
    sql::Store store;
    sql::Context ctx(store);
    models::LocationsPackageSlice list;
    for (int p = 0; p < packages; ++p) {
      auto* pkg = store.New<models::LocationsPackage>();
      pkg->UUID = "package-" + std::to_string(p);
      list.push_back(pkg);
    }
    auto st = list.LoadPackageLocationsEvents(ctx, exec);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_ListLoadMatching)->Arg(200);

// Baseline: the same query and scanning, without the matching.
void BM_ListLoadScanOnly(benchmark::State& state) {
  const int packages = static_cast<int>(state.range(0));
  testsupport::FakeExecutor exec = EventRows(packages, 4);
  for (auto _ : state) {
    sql::Store store;
    sql::Context ctx(store);
    for (int p = 0; p < packages; ++p) store.New<models::LocationsPackage>()->UUID = "package-" + std::to_string(p);
    auto rows = models::LocationsEvents.Query().All(ctx, exec);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListLoadScanOnly)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
