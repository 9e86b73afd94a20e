// Compiled, never run, by description_concepts_test.cmake: two tables and a
// relationship between them, described as a generated unit describes them,
// and used as a generated unit uses them. Defining OMIT_<member> leaves that
// member out, and the compile must then fail naming the concept it breaks.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "database/tessel/models/pattern.h"
#include "lib/sql/expr.h"
#include "lib/sql/record_list.h"
#include "lib/sql/table.h"
#include "lib/sql/view.h"

namespace described {

// Declared ahead because the holders below refer to the records before these are complete.
struct Box;
struct Item;
using BoxSlice = sql::RecordList<Box>;
using ItemSlice = sql::RecordList<Item>;

struct boxR {
  ItemSlice Items;
};
struct itemR {
#ifdef WRONG_HOLDER_KIND
  // A list here contradicts kInverseToMany = false in BoxItemsRel, which promises a single Box
  // pointer.
  ItemSlice ItemBox;
#else
  Box* ItemBox = nullptr;
#endif
};

struct Box {
  int32_t ID = 0;
  boxR R;
};
struct Item {
  int32_t ID = 0;
  int32_t BoxID = 0;
  itemR R;
};

// Setter members are optional, so a column left unset can be told from one set to 0.
struct BoxSetter {
  values::Opt<int32_t> ID{};
};
struct ItemSetter {
  values::Opt<int32_t> ID{};
  values::Opt<int32_t> BoxID{};
};

struct boxColumns {
  sql::ColumnList ColumnList;
  std::string tableAlias;
  sql::Column ID;
  std::string Alias() const { return tableAlias; }
};
struct itemColumns {
  sql::ColumnList ColumnList;
  std::string tableAlias;
  sql::Column ID;
  sql::Column BoxID;
  std::string Alias() const { return tableAlias; }
};

// kColumns, kFields, kSetterFields and kColumnExprs describe the columns by position: entry 0 of
// each is "id". A column added to one must be added to the others at the same place.
struct boxTable {
  using Record = Box;
  using Slice = BoxSlice;
  using Setter = BoxSetter;
  using Columns = boxColumns;
  static constexpr std::string_view kName = "box";
  static constexpr std::string_view kRecordName = "Box";
  static constexpr std::string_view kRefTypeName = "*models.Box";
  static constexpr std::string_view kSliceTypeName = "models.BoxSlice";
  static constexpr std::string_view kLowerName = "box";
  static constexpr std::array<sql::ColumnSpec, 1> kColumns{{{"id", sql::kPrimaryKey | sql::kAutoIncrement}}};
  static constexpr auto kFields = std::tuple{&Box::ID};
  static constexpr auto kSetterFields = std::tuple{&BoxSetter::ID};
  static constexpr auto kColumnExprs = std::tuple{&boxColumns::ID};
  // A declaration is enough, since this code is compiled and never run.
  static sql::View<boxTable>& View();
};

struct itemTable {
  using Record = Item;
  using Slice = ItemSlice;
  using Setter = ItemSetter;
#ifndef OMIT_Columns
  using Columns = itemColumns;
#endif
  static constexpr std::string_view kName = "item";
  static constexpr std::string_view kRecordName = "Item";
  static constexpr std::string_view kRefTypeName = "*models.Item";
  static constexpr std::string_view kSliceTypeName = "models.ItemSlice";
#ifndef OMIT_kLowerName
  static constexpr std::string_view kLowerName = "item";
#endif
  // Entry 1, "box_id", has no flags of its own and pairs with Item::BoxID, ItemSetter::BoxID and
  // itemColumns::BoxID in the tuples below.
  static constexpr std::array<sql::ColumnSpec, 2> kColumns{{{"id", sql::kPrimaryKey | sql::kAutoIncrement},
                                                             {"box_id"}}};
  static constexpr auto kFields = std::tuple{&Item::ID, &Item::BoxID};
#ifndef OMIT_kSetterFields
  static constexpr auto kSetterFields = std::tuple{&ItemSetter::ID, &ItemSetter::BoxID};
#endif
  static constexpr auto kColumnExprs = std::tuple{&itemColumns::ID, &itemColumns::BoxID};
  static sql::View<itemTable>& View();
};

// Ties a box to the items whose box_id equals its ID: the box with ID 7 owns each item with BoxID
// 7. The owner side is boxTable and the target side itemTable, so every member pointer below must
// belong to the matching side's types.
struct BoxItemsRel {
  using OwnerTable = boxTable;
  using TargetTable = itemTable;
  static constexpr std::string_view kName = "Items";
  // The two flags must agree with the holders: many items sit in the list boxR::Items, one box in
  // the pointer itemR::ItemBox.
  static constexpr bool kToMany = true;
  static constexpr bool kInverseToMany = false;
  static constexpr auto kOwnKey = &Box::ID;
  static constexpr auto kTargetKey = &Item::BoxID;
  static constexpr auto kTargetColumn = &itemColumns::BoxID;
  static constexpr auto kField = &boxR::Items;
  static constexpr auto kInverse = &itemR::ItemBox;
#ifndef OMIT_kOwnColumn
  // The owner's key column is given twice, here as a member of the columns view and below as its
  // SQL name; both must mean the column that kOwnKey reads.
  static constexpr auto kOwnColumn = &boxColumns::ID;
#endif
#ifndef OMIT_kOwnColumnName
  static constexpr std::string_view kOwnColumnName = "id";
#endif
#ifndef OMIT_kTargetColumnName
  static constexpr std::string_view kTargetColumnName = "box_id";
#endif
};

}  // namespace described

using namespace described;

// What a table's unit and a relationship's forwarding code write.
itemColumns BuildItemColumns(std::string_view alias) { return sql::BuildColumns<itemTable>(alias); }

// Takes the relationship alone as template argument; both tables, the keys and the columns come
// from BoxItemsRel.
sql::ViewQuery<itemTable> BoxItems(const Box& box, const sql::Mods<sql::SelectQuery>& mods) {
  return models::pattern::Navigate<BoxItemsRel>(box, mods);
}
