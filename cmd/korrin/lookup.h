#pragma once
// The lookup of AIP names in the package table.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/korrin/matches.h"
#include "lib/core/error.h"
#include "lib/sql/executor.h"

namespace korrin {

// The lookups korrin keeps running at once, each on a connection of its
// own. Every lookup is a full scan of the package table on the server, and
// the server runs each on one core, so a few at a time keep a few cores
// busy; four leaves the server room for its other clients.
inline constexpr std::size_t kLookupsInFlight = 4;

// The stored paths of every package whose `current_path` is LIKE
// "%" + name + "%", in the order the database returns them. The name goes
// into the pattern unchanged, so "%" and "_" in it act as wildcards. Runs
// one select through the data-model package on `db`; fails with the error
// of the query builder, the client or the row mapper.
core::Result<std::vector<std::string>> FindPackagePaths(sql::Executor& db, std::string_view name);

// What the lookups run on. Each lookup takes an executor for itself before
// it takes a name, runs that name's statement on it and lets it go:
// `take` hands one out (a connection of a pool: an idle one, a new one, or
// one handed back, so it may wait for a login or for another lookup) or
// fails as getting one fails; it is called from several threads at once.
// `interrupt` makes the calls still running on the executors, and the
// takes still waiting, return at once (mysql::Pool::Interrupt does so for
// statements and logins alike); it is called once at most, from the
// thread of LookUpAll.
struct Connections {
  std::function<core::Result<std::unique_ptr<sql::Executor>>()> take;
  std::function<void()> interrupt;
};

// Looks every name up, one query a name, with up to `in_flight` lookups
// running at once, each on a thread of its own and an executor `db` hands
// it, and returns one row of paths a name, in list order. Each match is
// printed on standard output as "AIP Found: PATH" as soon as its name and
// every name before it are done, so the output is exactly that of one
// lookup after another, whatever order the lookups end in.
//
// A lookup takes the first name not yet taken only once it holds an
// executor, so an earlier name never waits for a connection (a login, say)
// while a later one holds a live connection, and which lookup got which
// connection changes nothing of the run. No more lookups wait for an
// executor than there are names left to take. A take that fails is the
// failure of the name it would have been for.
//
// The first failure in list order is returned after the lines of every
// earlier name and before any line of a later one. Once it is known (its
// name failed and every earlier name is printed), no further lookup starts
// and `db.interrupt` is called, once, to make the calls and takes still
// running for later names return at once; the call returns as soon as they
// have. `db.interrupt` is not called in a run without a failure.
//
// The names must outlive the call; the returned rows refer to them by
// position.
core::Result<Matches> LookUpAll(const Connections& db, std::span<const std::string_view> names, std::size_t in_flight);

}  // namespace korrin
