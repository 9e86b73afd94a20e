// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.

#pragma once

// The package values every query starts from: one table view a table and the
// registries built from them. They are built once, on first use, which the
// references at the bottom of this header make happen before main() runs;
// afterwards they are only read.

#include "database/tessel/models/joins.h"
#include "database/tessel/models/loaders.h"
#include "database/tessel/models/preloader.h"
#include "lib/sql/query.h"
#include "lib/sql/view.h"

#include "database/tessel/models/a_owner.h"
#include "database/tessel/models/b_item.h"
#include "database/tessel/models/c_setting.h"

// Compiled in each table's own unit.
extern template class sql::View<models::aOwnerTable>;
extern template class sql::ViewQuery<models::aOwnerTable>;
extern template models::Preloader models::MakePreloader<models::aOwnerTable>(
    models::RelationshipDescriptor, std::vector<std::string>, const std::vector<models::PreloadOption>&);
extern template class sql::View<models::bItemTable>;
extern template class sql::ViewQuery<models::bItemTable>;
extern template models::Preloader models::MakePreloader<models::bItemTable>(
    models::RelationshipDescriptor, std::vector<std::string>, const std::vector<models::PreloadOption>&);
extern template class sql::View<models::cSettingTable>;
extern template class sql::ViewQuery<models::cSettingTable>;

namespace models {

// Compiled in each table's own unit.
extern template aOwnerWhere<sql::SelectQuery> buildAOwnerWhere(const aOwnerColumns&);
extern template aOwnerWhere<sql::UpdateQuery> buildAOwnerWhere(const aOwnerColumns&);
extern template aOwnerWhere<sql::DeleteQuery> buildAOwnerWhere(const aOwnerColumns&);
extern template aOwnerWhere<sql::ConflictClause> buildAOwnerWhere(const aOwnerColumns&);
extern template bItemWhere<sql::SelectQuery> buildBItemWhere(const bItemColumns&);
extern template bItemWhere<sql::UpdateQuery> buildBItemWhere(const bItemColumns&);
extern template bItemWhere<sql::DeleteQuery> buildBItemWhere(const bItemColumns&);
extern template bItemWhere<sql::ConflictClause> buildBItemWhere(const bItemColumns&);
extern template cSettingWhere<sql::SelectQuery> buildCSettingWhere(const cSettingColumns&);
extern template cSettingWhere<sql::UpdateQuery> buildCSettingWhere(const cSettingColumns&);
extern template cSettingWhere<sql::DeleteQuery> buildCSettingWhere(const cSettingColumns&);
extern template cSettingWhere<sql::ConflictClause> buildCSettingWhere(const cSettingColumns&);
extern template joinSet<aOwnerJoins<sql::SelectQuery>> buildJoinSet(const aOwnerColumns&,
           aOwnerJoins<sql::SelectQuery> (*)(aOwnerColumns, std::string));
extern template joinSet<aOwnerJoins<sql::UpdateQuery>> buildJoinSet(const aOwnerColumns&,
           aOwnerJoins<sql::UpdateQuery> (*)(aOwnerColumns, std::string));
extern template joinSet<aOwnerJoins<sql::DeleteQuery>> buildJoinSet(const aOwnerColumns&,
           aOwnerJoins<sql::DeleteQuery> (*)(aOwnerColumns, std::string));
extern template joinSet<bItemJoins<sql::SelectQuery>> buildJoinSet(const bItemColumns&,
           bItemJoins<sql::SelectQuery> (*)(bItemColumns, std::string));
extern template joinSet<bItemJoins<sql::UpdateQuery>> buildJoinSet(const bItemColumns&,
           bItemJoins<sql::UpdateQuery> (*)(bItemColumns, std::string));
extern template joinSet<bItemJoins<sql::DeleteQuery>> buildJoinSet(const bItemColumns&,
           bItemJoins<sql::DeleteQuery> (*)(bItemColumns, std::string));

// One filter builder a table, for one kind of query.
template <class Q>
struct filterRegistry {
  aOwnerWhere<Q> AOwners;
  bItemWhere<Q> BItems;
  cSettingWhere<Q> CSettings;
};

// The join records of every table with relationships, for one query kind.
template <class Q>
struct joins {
  joinSet<aOwnerJoins<Q>> AOwners;
  joinSet<bItemJoins<Q>> BItems;
};

// The then-loaders of every table with relationships.
struct thenLoaders {
  aOwnerThenLoader AOwner;
  bItemThenLoader BItem;
};

// The preloader factories of every table with relationships.
struct preloaders {
  aOwnerPreloader AOwner;
  bItemPreloader BItem;
};

// A new filter registry for one kind of query, from the columns view
// registered with every table view.
template <class Q>
filterRegistry<Q> Where();
// A new join registry for one kind of query; reads every table view.
template <class Q>
joins<Q> getJoins();
// The then-loader registry; reads no table view.
thenLoaders getThenLoaders();
// The preloader registry; its factories read the table views when called.
preloaders getPreloaders();

struct Package {
  Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Members are built in declaration order, which is the start-up order:
  // the table views in byte order of the table names, then the registries.
  sql::View<aOwnerTable> AOwners;
  sql::View<bItemTable> BItems;
  sql::View<cSettingTable> CSettings;
  thenLoaders ThenLoaderRegistry;
  joins<sql::SelectQuery> SelectJoinRegistry;
  joins<sql::UpdateQuery> UpdateJoinRegistry;
  joins<sql::DeleteQuery> DeleteJoinRegistry;
  preloaders PreloaderRegistry;
  filterRegistry<sql::SelectQuery> SelectFilterRegistry;
  filterRegistry<sql::UpdateQuery> UpdateFilterRegistry;
  filterRegistry<sql::DeleteQuery> DeleteFilterRegistry;
  filterRegistry<sql::ConflictClause> ConflictFilterRegistry;
};

// The package values, built on the first call. While they are being built
// it returns the values built so far, so that later registries can read the
// table views before them.
Package& package();

template <class Q>
filterRegistry<Q> Where() {
  const Package& p = package();
  return {
      buildAOwnerWhere<Q>(p.AOwners.Columns),
      buildBItemWhere<Q>(p.BItems.Columns),
      buildCSettingWhere<Q>(p.CSettings.Columns),
  };
}

template <class Q>
joins<Q> getJoins() {
  const Package& p = package();
  return {
      buildJoinSet<aOwnerJoins<Q>>(p.AOwners.Columns, buildAOwnerJoins<Q>),
      buildJoinSet<bItemJoins<Q>>(p.BItems.Columns, buildBItemJoins<Q>),
  };
}

// The package values under their own names.
inline sql::View<aOwnerTable>& AOwners = package().AOwners;
inline sql::View<bItemTable>& BItems = package().BItems;
inline sql::View<cSettingTable>& CSettings = package().CSettings;
inline const auto& ThenLoaderRegistry = package().ThenLoaderRegistry;
inline const auto& SelectJoinRegistry = package().SelectJoinRegistry;
inline const auto& UpdateJoinRegistry = package().UpdateJoinRegistry;
inline const auto& DeleteJoinRegistry = package().DeleteJoinRegistry;
inline const auto& PreloaderRegistry = package().PreloaderRegistry;
inline const auto& SelectFilterRegistry = package().SelectFilterRegistry;
inline const auto& UpdateFilterRegistry = package().UpdateFilterRegistry;
inline const auto& DeleteFilterRegistry = package().DeleteFilterRegistry;
inline const auto& ConflictFilterRegistry = package().ConflictFilterRegistry;

}  // namespace models
