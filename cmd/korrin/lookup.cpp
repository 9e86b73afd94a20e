#include "cmd/korrin/lookup.h"

#include <utility>

#include "database/tessel/models/package.h"
#include "lib/sql/store.h"

namespace korrin {

core::Result<std::vector<std::string>> FindPackagePaths(sql::Executor& db, std::string_view name) {
  std::string pattern;
  pattern.reserve(name.size() + 2);
  pattern += '%';
  pattern += name;
  pattern += '%';

  // The records die with this store, so memory does not grow with the
  // number of names; only the paths are kept.
  sql::Store store;
  sql::Context ctx(store);
  auto packages = models::LocationsPackages
                      .Query({models::SelectFilterRegistry.LocationsPackages.CurrentPath.Like(std::move(pattern))})
                      .All(ctx, db);
  if (!packages) return core::Fail(packages.error());

  std::vector<std::string> paths;
  paths.reserve(packages->size());
  for (models::LocationsPackage* package : *packages) {
    if (package != nullptr) paths.push_back(std::move(package->CurrentPath));
  }
  return paths;
}

}  // namespace korrin
