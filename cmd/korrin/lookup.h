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
// it takes a name, runs that name's statement on it and hands it back, and
// then takes one again for its next name: `take` hands one out (a
// connection of a pool: an idle one, the one just handed back among them, a
// new one, or one handed back by another lookup, so it may wait for a login
// or for another lookup) or fails as getting one fails; it is called from
// several threads at once. `interrupt` makes the calls still running on the
// executors, and the takes still waiting, return at once (mysql::Pool::
// Interrupt does so for statements and logins alike). `abandon` makes the
// takes still waiting return at once, and every later one fail, and leaves
// the executors handed out alone: nothing is stopped, and nothing of it
// reaches a server (mysql::Pool::AbandonLogins). Of the two, one is called,
// once, from the thread of LookUpAll, at the end of the run.
struct Connections {
  std::function<core::Result<std::unique_ptr<sql::Executor>>()> take;
  std::function<void()> interrupt;
  std::function<void()> abandon;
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
// connection changes nothing of the run. A lookup whose name is done takes
// again at once while a name is left, so the names go on on the executors
// there are however long the other takes wait (a login to a server that
// does not answer, say): a take still waiting holds no name. A take that
// fails is the failure of the name it would have been for, where one is
// left; with none left it is no failure. Lookups run at most a fixed
// number of names ahead of the first one not yet printed.
//
// The first failure in list order is returned after the lines of every
// earlier name and before any line of a later one. Once it is known (its
// name failed and every earlier name is printed), no further lookup starts
// and `db.interrupt` is called, once, to make the calls and takes still
// running for later names return at once; the call returns as soon as they
// have. In a run without a failure `db.abandon` is called instead, once,
// after every name is done, so that the takes still waiting then (needed by
// no name) return at once; `db.interrupt` is not called.
//
// The names must outlive the call; the returned rows refer to them by
// position.
core::Result<Matches> LookUpAll(const Connections& db, std::span<const std::string_view> names, std::size_t in_flight);

}  // namespace korrin
