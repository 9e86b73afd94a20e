#include "cmd/korrin/run.h"

#include <unistd.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/korrin/lookup.h"
#include "cmd/korrin/matches.h"
#include "cmd/korrin/report.h"
#include "lib/csv/list.h"
#include "lib/csv/reader.h"
#include "lib/csv/writer.h"
#include "lib/mysql/dsn.h"
#include "lib/mysql/pool.h"
#include "lib/secret/secret.h"

namespace korrin {
namespace {

// One report row a name: the name, then its paths. One row's strings are
// reused for the next, so the report costs no copy of the list.
core::Status WriteReport(int fd, std::span<const std::string_view> names, const Matches& matches) {
  csv::Writer writer(fd, kReportPath);
  csv::Record row;
  for (size_t i = 0; i < names.size(); ++i) {
    const auto paths = matches.Paths(i);
    row.resize(paths.size() + 1);
    row[0].assign(names[i]);
    for (size_t k = 0; k < paths.size(); ++k) row[k + 1].assign(paths[k]);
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

// The list's path as its errors name it: "***" where it holds the
// connection string's password, which an operator may have given there too.
std::string ShownPath(const Options& options) {
  const auto password = mysql::PasswordRange(options.mysql);
  if (!password) return options.csv;
  return secret::Shown(options.csv, std::string_view(options.mysql).substr(password->offset, password->size));
}

}  // namespace

core::Status Run(const Options& options) {
  auto list = csv::ReadList(options.csv, ShownPath(options));
  if (!list) return core::Fail(list.error());
  const std::vector<std::string_view> names = Names(*list);

  const size_t in_flight = options.lookups_in_flight;
  auto db = mysql::Pool::Open(options.mysql, in_flight);
  if (!db) return core::Fail(db.error());
  // Until the lookups are done a signal first stops what runs on the pool,
  // the ping's login included.
  SignalWatch::Guard guard(options.signals, [&pool = **db] { pool.Interrupt(); });
  if (auto st = (*db)->Ping(); !st) return st;

  if (auto st = RemoveUnlessDirectory(kReportPath); !st) return st;
  auto fd = CreateTruncated(kReportPath);
  if (!fd) return core::Fail(fd.error());

  // On a failure from here on the descriptor is left to the process's end.
  mysql::Pool& pool = **db;
  const Connections connections{
      .take = [&pool]() -> core::Result<std::unique_ptr<sql::Executor>> {
        auto session = pool.Take();
        if (!session) return std::unexpected(session.error());
        return std::make_unique<mysql::Pool::Session>(std::move(*session));
      },
      .interrupt = [&pool] { pool.Interrupt(); },
      .abandon = [&pool] { pool.AbandonLogins(); },
  };
  auto matches = LookUpAll(connections, names, in_flight);
  guard.Release();
  if (!matches) return core::Fail(matches.error());
  if (auto st = WriteReport(*fd, names, *matches); !st) return st;
  return Close(*fd, kReportPath);
}

}  // namespace korrin
