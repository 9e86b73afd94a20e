#pragma once
// The lookup of one AIP name in the package table.

#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/sql/executor.h"

namespace korrin {

// The stored paths of every package whose `current_path` is LIKE
// "%" + name + "%", in the order the database returns them. The name goes
// into the pattern unchanged, so "%" and "_" in it act as wildcards. Runs
// one select through the data-model package on `db`; fails with the error
// of the query builder, the client or the row mapper.
core::Result<std::vector<std::string>> FindPackagePaths(sql::Executor& db, std::string_view name);

}  // namespace korrin
