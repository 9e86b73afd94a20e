#include "cmd/korrin/run.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/korrin/lookup.h"
#include "cmd/korrin/output.h"
#include "cmd/korrin/report.h"
#include "lib/csv/reader.h"
#include "lib/csv/writer.h"
#include "lib/mysql/pool.h"

namespace korrin {
namespace {

core::Result<std::unique_ptr<mysql::Pool>> OpenDatabase(const std::string& dsn) {
  auto pool = mysql::Pool::Open(dsn);
  if (!pool) return pool;
  if (auto st = (*pool)->Ping(); !st) return core::Fail(st.error());
  return pool;
}

// Looks every name up, printing each match at once, and returns the report
// rows in list order.
core::Result<std::vector<csv::Record>> LookUp(sql::Executor& db, const std::vector<csv::Record>& list) {
  std::vector<csv::Record> rows;
  rows.reserve(list.size());
  std::string line;
  for (const csv::Record& record : list) {
    // The reader yields no record without a field (an empty line is
    // skipped); the guard only keeps a broken list from reading past it.
    static const std::string kNoName;
    const std::string& name = record.empty() ? kNoName : record.front();
    auto paths = FindPackagePaths(db, name);
    if (!paths) return core::Fail(paths.error());
    csv::Record row;
    row.reserve(paths->size() + 1);
    row.push_back(name);
    for (std::string& path : *paths) {
      line.assign("AIP Found: ").append(path).push_back('\n');
      WriteAll(STDOUT_FILENO, line);
      row.push_back(std::move(path));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

core::Status WriteReport(int fd, const std::vector<csv::Record>& rows) {
  csv::Writer writer(fd, kReportPath);
  for (const csv::Record& row : rows) {
    if (auto st = writer.Write(row); !st) return st;
  }
  return writer.Flush();
}

}  // namespace

core::Status Run(const Options& options) {
  auto list = csv::ReadFile(options.csv);
  if (!list) return core::Fail(list.error());

  auto db = OpenDatabase(options.mysql);
  if (!db) return core::Fail(db.error());

  if (auto st = RemoveUnlessDirectory(kReportPath); !st) return st;
  auto fd = CreateTruncated(kReportPath);
  if (!fd) return core::Fail(fd.error());

  // On a failure from here on the descriptor is left to the process's end.
  auto rows = LookUp(**db, *list);
  if (!rows) return core::Fail(rows.error());
  if (auto st = WriteReport(*fd, *rows); !st) return st;
  return Close(*fd, kReportPath);
}

}  // namespace korrin
