#include "cmd/korrin/run.h"

#include <unistd.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/korrin/lookup.h"
#include "cmd/korrin/output.h"
#include "cmd/korrin/report.h"
#include "lib/csv/list.h"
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
core::Result<std::vector<csv::Record>> LookUp(sql::Executor& db, std::span<const std::string_view> names) {
  std::vector<csv::Record> rows;
  rows.reserve(names.size());
  std::string line;
  for (const std::string_view name : names) {
    auto paths = FindPackagePaths(db, name);
    if (!paths) return core::Fail(paths.error());
    csv::Record row;
    row.reserve(paths->size() + 1);
    row.emplace_back(name);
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

// The first field of every record: views into `list`, which must outlive
// them.
std::vector<std::string_view> Names(const csv::List& list) {
  std::vector<std::string_view> names;
  names.reserve(list.size());
  for (std::size_t r = 0; r < list.size(); ++r) names.push_back(list.Field(r, 0));
  return names;
}

}  // namespace

core::Status Run(const Options& options) {
  auto list = csv::ReadList(options.csv);
  if (!list) return core::Fail(list.error());
  const std::vector<std::string_view> names = Names(*list);

  auto db = OpenDatabase(options.mysql);
  if (!db) return core::Fail(db.error());

  if (auto st = RemoveUnlessDirectory(kReportPath); !st) return st;
  auto fd = CreateTruncated(kReportPath);
  if (!fd) return core::Fail(fd.error());

  // On a failure from here on the descriptor is left to the process's end.
  auto rows = LookUp(**db, names);
  if (!rows) return core::Fail(rows.error());
  if (auto st = WriteReport(*fd, *rows); !st) return st;
  return Close(*fd, kReportPath);
}

}  // namespace korrin
