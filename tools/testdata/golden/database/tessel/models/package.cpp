// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#include "database/tessel/models/package.h"

namespace models {

Package::Package()
    : AOwners("a_owner", {{"id"}, {"uuid"}}, buildAOwnerColumns("a_owner")),
      BItems("b_item", {{"id"}}, buildBItemColumns("b_item")),
      CSettings("c_setting", {{"name"}}, buildCSettingColumns("c_setting")),
      ThenLoaderRegistry(getThenLoaders()),
      SelectJoinRegistry(getJoins<sql::SelectQuery>()),
      UpdateJoinRegistry(getJoins<sql::UpdateQuery>()),
      DeleteJoinRegistry(getJoins<sql::DeleteQuery>()),
      PreloaderRegistry(getPreloaders()),
      SelectFilterRegistry(Where<sql::SelectQuery>()),
      UpdateFilterRegistry(Where<sql::UpdateQuery>()),
      DeleteFilterRegistry(Where<sql::DeleteQuery>()),
      ConflictFilterRegistry(Where<sql::ConflictClause>()) {}

// The description of each table finds its view here.
sql::View<aOwnerTable>& aOwnerTable::View() { return package().AOwners; }
sql::View<bItemTable>& bItemTable::View() { return package().BItems; }
sql::View<cSettingTable>& cSettingTable::View() { return package().CSettings; }

thenLoaders getThenLoaders() {
  return {
      buildAOwnerThenLoader(),
      buildBItemThenLoader(),
  };
}

preloaders getPreloaders() {
  return {
      buildAOwnerPreloader(),
      buildBItemPreloader(),
  };
}

namespace {
// Built in place and never destroyed: the values live until the process ends.
alignas(Package) unsigned char storage[sizeof(Package)];
Package* instance = nullptr;
}  // namespace

Package& package() {
  if (instance == nullptr) {
    instance = reinterpret_cast<Package*>(storage);
    new (storage) Package();
  }
  return *instance;
}

}  // namespace models
