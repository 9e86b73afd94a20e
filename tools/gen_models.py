#!/usr/bin/env python3
"""Writes the data-model package and the test DDL from the schema data.

    gen_models.py SCHEMA_DIR OUT_DIR

SCHEMA_DIR holds one <table>.toml a table (see its README.md). The data is
checked first (names, keys, both ends of every relationship); inconsistent
data is refused with a message naming the table and what is wrong, and
nothing is written. OUT_DIR receives:

    fwd.h            every record, table description and record list declared
    <table>.h        the table's holder, record, setter, columns view, filter builder
    <table>.cpp      the table's operations, forwarding to the pattern code
    load_interfaces.h/.cpp  one load interface a relationship name
    package.h/.cpp   the package values built at start-up
    schema.sql       CREATE TABLE for every table, then every foreign key

Files are rewritten only when their content changes, so a rebuild after
touching one table recompiles only what depends on it.
"""

from __future__ import annotations

import dataclasses
import glob
import hashlib
import os
import sys
import tomllib

CPP_TYPES = {
    "string": "std::string",
    "int32": "int32_t",
    "int64": "int64_t",
    "uint16": "uint16_t",
    "uint32": "uint32_t",
    "bool": "bool",
    "time": "values::Time",
    "bytes": "values::Bytes",
}
ZERO_INIT = {"int32": " = 0", "int64": " = 0", "uint16": " = 0", "uint32": " = 0", "bool": " = false"}
SQL_TYPES = {
    "string": "varchar(255)",
    "int32": "int",
    "int64": "bigint",
    "uint16": "smallint unsigned",
    "uint32": "int unsigned",
    "bool": "tinyint(1)",
    "time": "datetime(6)",
    "bytes": "longblob",
}


class SchemaError(Exception):
    pass


@dataclasses.dataclass
class Column:
    name: str
    field: str
    type: str
    null: bool
    pk: bool
    auto: bool
    sql: str


@dataclasses.dataclass
class Rel:
    name: str
    many: bool
    own: str
    table: str
    column: str
    inverse: str
    owner: "Table" = None  # type: ignore[assignment]
    target: "Table" = None  # type: ignore[assignment]
    inv: "Rel" = None  # type: ignore[assignment]


@dataclasses.dataclass
class Table:
    name: str
    record: str
    lower: str
    plural: str
    unique: list[list[str]]
    columns: list[Column]
    rels: list[Rel]

    def col(self, name: str) -> Column:
        for c in self.columns:
            if c.name == name:
                return c
        raise KeyError(name)

    def has_col(self, name: str) -> bool:
        return any(c.name == name for c in self.columns)

    @property
    def desc(self) -> str:
        return self.lower + "Table"

    @property
    def slice(self) -> str:
        return self.record + "Slice"


def load(schema_dir: str) -> list[Table]:
    tables = []
    for path in sorted(glob.glob(os.path.join(schema_dir, "*.toml"))):
        where = os.path.basename(path)
        try:
            with open(path, "rb") as f:
                d = tomllib.load(f)
        except tomllib.TOMLDecodeError as e:
            raise SchemaError(f"{where}: {e}") from e
        for key in ("table", "record", "lower", "plural", "unique", "columns"):
            if key not in d:
                raise SchemaError(f"{where}: missing key {key!r}")
        cols = []
        for c in d["columns"]:
            unknown = set(c) - {"name", "field", "type", "null", "pk", "auto", "sql"}
            if unknown:
                raise SchemaError(f"{where}: column {c.get('name')!r}: unknown keys {sorted(unknown)}")
            if c.get("type") not in CPP_TYPES:
                raise SchemaError(f"{where}: column {c.get('name')!r}: unknown type {c.get('type')!r}")
            cols.append(Column(c["name"], c["field"], c["type"], c.get("null", False), c.get("pk", False),
                               c.get("auto", False), c.get("sql", SQL_TYPES[c["type"]])))
        rels = []
        for r in d.get("relationships", []):
            if r.get("kind") not in ("one", "many"):
                raise SchemaError(f"{where}: relationship {r.get('name')!r}: kind must be 'one' or 'many'")
            rels.append(Rel(r["name"], r["kind"] == "many", r["own"], r["table"], r["column"], r["inverse"]))
        t = Table(d["table"], d["record"], d["lower"], d["plural"], d["unique"], cols, rels)
        if os.path.splitext(where)[0] != t.name:
            raise SchemaError(f"{where}: holds table {t.name!r}; the file must be named after its table")
        tables.append(t)
    if not tables:
        raise SchemaError(f"{schema_dir}: no tables")
    tables.sort(key=lambda t: t.name.encode())
    return tables


def check(tables: list[Table]) -> None:
    by_name = {t.name: t for t in tables}
    for kind, names in (("record", [t.record for t in tables]), ("plural", [t.plural for t in tables]),
                        ("lower-camel name", [t.lower for t in tables])):
        dup = {n for n in names if names.count(n) > 1}
        if dup:
            raise SchemaError(f"{kind} used by more than one table: {sorted(dup)}")
    for t in tables:
        if t.lower[:1] != t.record[:1].lower() or t.lower[1:] != t.record[1:]:
            raise SchemaError(f"{t.name}: lower-camel name {t.lower!r} does not match record {t.record!r}")
        for kind, names in (("column", [c.name for c in t.columns]), ("field", [c.field for c in t.columns]),
                            ("relationship", [r.name for r in t.rels])):
            dup = {n for n in names if names.count(n) > 1}
            if dup:
                raise SchemaError(f"{t.name}: {kind} named more than once: {sorted(dup)}")
        if not any(c.pk for c in t.columns):
            raise SchemaError(f"{t.name}: no primary key column")
        if any(c.auto and not c.pk for c in t.columns):
            raise SchemaError(f"{t.name}: an auto-increment column must be the primary key")
        pk = [c.name for c in t.columns if c.pk]
        if not t.unique or t.unique[0] != pk:
            raise SchemaError(f"{t.name}: the first unique key must be the primary key {pk}")
        for key in t.unique:
            for name in key:
                if not t.has_col(name):
                    raise SchemaError(f"{t.name}: unique key {key} names no column {name!r}")
        for r in t.rels:
            r.owner = t
            if r.table not in by_name:
                raise SchemaError(f"{t.name}.{r.name}: related table {r.table!r} does not exist")
            r.target = by_name[r.table]
            if not t.has_col(r.own):
                raise SchemaError(f"{t.name}.{r.name}: own column {r.own!r} does not exist")
            if not r.target.has_col(r.column):
                raise SchemaError(f"{t.name}.{r.name}: related column {r.table}.{r.column} does not exist")
            a, b = t.col(r.own), r.target.col(r.column)
            if a.type != b.type:
                raise SchemaError(f"{t.name}.{r.name}: key types differ: {r.own} is {a.type}, "
                                  f"{r.table}.{r.column} is {b.type}")
            unique_target = [r.column] in r.target.unique
            if r.many == unique_target:
                want = "one" if unique_target else "many"
                raise SchemaError(f"{t.name}.{r.name}: kind must be {want!r}: {r.table}.{r.column} "
                                  f"is {'' if unique_target else 'not '}a unique key by itself")
    for t in tables:
        for r in t.rels:
            inv = [x for x in r.target.rels if x.name == r.inverse]
            if not inv:
                raise SchemaError(f"{t.name}.{r.name}: inverse {r.table}.{r.inverse} does not exist")
            x = inv[0]
            if x.table != t.name or x.own != r.column or x.column != r.own or x.inverse != r.name:
                raise SchemaError(f"{t.name}.{r.name}: inverse {r.table}.{r.inverse} does not point back "
                                  f"over the same columns")
            r.inv = x


def is_referencing(r: Rel) -> bool:
    """The end of a relationship that holds the foreign key."""
    return r.column in ("id", "uuid") and r.own not in ("id", "uuid")


# ---------------------------------------------------------------- C++ output

HEADER = "// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.\n"


def field_type(c: Column) -> str:
    t = CPP_TYPES[c.type]
    return f"values::Null<{t}>" if c.null else t


def setter_type(c: Column) -> str:
    t = CPP_TYPES[c.type]
    return f"values::OptNull<{t}>" if c.null else f"values::Opt<{t}>"


def where_type(c: Column) -> str:
    kind = "WhereNullCol" if c.null else "WhereCol"
    return f"sql::{kind}<Q, {CPP_TYPES[c.type]}>"


def holder_type(r: Rel) -> str:
    return r.target.slice if r.many else r.target.record + "*"


def nav_decl(r: Rel, const: str = " const") -> str:
    return f"sql::ViewQuery<{r.target.desc}> {r.name}(const sql::Mods<sql::SelectQuery>& mods = {{}}){const};"


def load_decl(r: Rel) -> str:
    return (f"core::Status Load{r.name}(const sql::Context& ctx, sql::Executor& exec,\n"
            f"      {' ' * len(r.name)}            const sql::Mods<sql::SelectQuery>& mods = {{}});")


def gen_fwd(tables: list[Table]) -> str:
    out = [HEADER, "#pragma once\n",
           "// Every type of the data-model package declared up front: records refer to\n"
           "// each other both ways, so each table's header needs the others' names,\n"
           "// and the record lists must be complete before any relationship holder.\n",
           '#include "lib/core/error.h"', '#include "lib/sql/executor.h"', '#include "lib/sql/query.h"',
           '#include "lib/sql/record_list.h"', "", "namespace sql {", "template <class D>",
           "class ViewQuery;", "}  // namespace sql", "", "namespace models {", ""]
    for t in tables:
        out.append(f"struct {t.record};")
    out.append("")
    for t in tables:
        out.append(f"struct {t.desc};")
    out.append("")
    for t in tables:
        out.append(f"struct {t.lower}Columns;")
    out.append("")
    for t in tables:
        out.append(f"// An ordered list of references to {t.name} records; entries may be null.")
        out.append(f"class {t.slice} : public sql::RecordList<{t.record}> {{")
        out.append(" public:")
        out.append("  using RecordList::RecordList;")
        out.append("")
        out.append("  // Runs the view's hooks for `kind` (1 select ... 4 delete) over this list.")
        out.append("  core::Status AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind);")
        if t.rels:
            out.append("")
            out.append("  // Navigation: the related rows of every record of the list, not yet run.")
            for r in t.rels:
                out.append("  " + nav_decl(r))
            out.append("")
            out.append("  // Loading: one query for the whole list; rows go to records by key.")
            for r in t.rels:
                out.append("  " + load_decl(r))
        out.append("};")
        out.append("")
    out.append("}  // namespace models")
    return "\n".join(out) + "\n"


def gen_table_h(t: Table) -> str:
    o = [HEADER, "#pragma once\n", f"// The records of {t.name}.\n",
         "#include <array>", "#include <cstdint>", "#include <string>", "#include <string_view>",
         "#include <tuple>", "",
         '#include "database/tessel/models/fwd.h"', '#include "lib/sql/any.h"', '#include "lib/sql/expr.h"',
         '#include "database/tessel/models/joins.h"', '#include "database/tessel/models/loaders.h"',
         '#include "database/tessel/models/preloader.h"',
         '#include "lib/sql/table.h"', '#include "lib/sql/where.h"', '#include "lib/values/values.h"', "",
         "namespace sql {", "template <class D>", "class View;", "}  // namespace sql", "",
         "namespace models {", ""]
    if t.rels:
        o.append(f"// The records related to one {t.record}, one field a relationship.")
        o.append(f"struct {t.lower}R {{")
        for r in t.rels:
            init = "" if r.many else " = nullptr"
            o.append(f"  {holder_type(r)} {r.name}{init};")
        o.append("};")
        o.append("")
    o.append(f"// One row of {t.name}.")
    o.append(f"struct {t.record} {{")
    for c in t.columns:
        init = "" if c.null else ZERO_INIT.get(c.type, "")
        o.append(f"  {field_type(c)} {c.field}{init};")
    if t.rels:
        o.append("")
        o.append(f"  {t.lower}R R;")
    o.append("")
    o.append("  // Runs the view's hooks for `kind` over a list of this record alone.")
    o.append("  core::Status AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind);")
    if t.rels:
        o.append("")
        o.append("  // Navigation: the rows related to this record, as a select not yet run.")
        for r in t.rels:
            o.append("  " + nav_decl(r))
        o.append("")
        o.append("  // Loading: runs the navigation and stores what it finds in R, setting the")
        o.append("  // inverse on every loaded record.")
        for r in t.rels:
            o.append("  " + load_decl(r))
        o.append("")
        o.append("  // Stores related data handed in under a relationship's name and sets the")
        o.append("  // inverse on it.")
        o.append("  core::Status Preload(std::string_view name, const sql::Any& value);")
    o.append("};")
    o.append("")
    if t.rels:
        o.append(f"// The record forms on a reference that may be null: a null record loads and")
        o.append(f"// preloads nothing and reports no error. The members above call these.")
        for r in t.rels:
            o.append(f"core::Status Load{r.name}({t.record}* record, const sql::Context& ctx, sql::Executor& exec,")
            o.append(f"{' ' * (18 + len(r.name))}const sql::Mods<sql::SelectQuery>& mods = {{}});")
        o.append(f"core::Status Preload({t.record}* record, std::string_view name, const sql::Any& value);")
        o.append("")
    o.append(f"// One row to insert into {t.name}: every field unset until given a value.")
    o.append(f"struct {t.record}Setter {{")
    for c in t.columns:
        o.append(f"  {setter_type(c)} {c.field}{{}};")
    o.append("")
    o.append("  // Adds this setter's row, and a step that runs the table's before-insert")
    o.append("  // hooks, to an insert. The row reads the setter when it is written, so")
    o.append("  // the setter must outlive the query.")
    o.append("  void Apply(sql::InsertQuery& q) const;")
    o.append("  // A setter is an insert modifier. A named setter is referred to: a change")
    o.append("  // made before the query is written shows in its row, and it must outlive")
    o.append("  // the query. A temporary one is moved into the modifier, which holds it")
    o.append("  // for as long as any query it was given to.")
    o.append("  operator sql::Mod<sql::InsertQuery>() const& {  // NOLINT: a setter is an insert modifier")
    o.append("    return [this](sql::InsertQuery& q) { Apply(q); };")
    o.append("  }")
    o.append("  operator sql::Mod<sql::InsertQuery>() &&;  // NOLINT")
    o.append("};")
    o.append("")
    o.append(f"// The columns of {t.name} under one alias.")
    o.append(f"struct {t.lower}Columns {{")
    o.append("  sql::ColumnList ColumnList;")
    o.append("  std::string tableAlias;")
    for c in t.columns:
        o.append(f"  sql::Column {c.field};")
    o.append("")
    o.append("  std::string Alias() const { return tableAlias; }")
    o.append(f"  // The view built anew for another alias.")
    o.append(f"  {t.lower}Columns AliasedAs(std::string_view alias) const;")
    o.append(f"  friend bool operator==(const {t.lower}Columns&, const {t.lower}Columns&) = default;")
    o.append("};")
    o.append("")
    o.append(f"// A new columns view of {t.name} for `alias`.")
    o.append(f"{t.lower}Columns build{t.record}Columns(std::string_view alias);")
    o.append("")
    o.append(f"// Ready-made WHERE conditions on every column of {t.name}, for one kind of query.")
    o.append("template <class Q>")
    o.append(f"struct {t.lower}Where {{")
    for c in t.columns:
        o.append(f"  {where_type(c)} {c.field};")
    o.append("};")
    o.append("")
    o.append("template <class Q>")
    o.append(f"{t.lower}Where<Q> build{t.record}Where(const {t.lower}Columns& c) {{")
    o.append("  return {" + ", ".join(f"c.{c.field}" for c in t.columns) + "};")
    o.append("}")
    o.append("")
    o.append(f"// What the query builder knows of {t.name}.")
    o.append(f"struct {t.desc} {{")
    o.append(f"  using Record = {t.record};")
    o.append(f"  using Slice = {t.slice};")
    o.append(f"  using Setter = {t.record}Setter;")
    o.append(f"  using Columns = {t.lower}Columns;")
    o.append("")
    o.append(f'  static constexpr std::string_view kName = "{t.name}";')
    o.append(f'  static constexpr std::string_view kRecordName = "{t.record}";')
    o.append(f'  static constexpr std::string_view kRefTypeName = "*models.{t.record}";')
    o.append(f'  static constexpr std::string_view kSliceTypeName = "models.{t.slice}";')
    o.append(f'  static constexpr std::string_view kLowerName = "{t.lower}";')
    specs = []
    for c in t.columns:
        flags = []
        if c.pk:
            flags.append("sql::kPrimaryKey")
        if c.auto:
            flags.append("sql::kAutoIncrement")
        specs.append(f'{{"{c.name}", {" | ".join(flags)}}}' if flags else f'{{"{c.name}"}}')
    o.append(f"  static constexpr std::array<sql::ColumnSpec, {len(t.columns)}> kColumns{{{{")
    for s in specs:
        o.append(f"      {s},")
    o.append("  }};")
    for name, owner in (("kFields", t.record), ("kSetterFields", t.record + "Setter"),
                        ("kColumnExprs", t.lower + "Columns")):
        o.append(f"  static constexpr auto {name} = std::tuple{{")
        for i, c in enumerate(t.columns):
            o.append(f"      &{owner}::{c.field}" + ("," if i + 1 < len(t.columns) else "};"))
    o.append("")
    o.append("  // The table view registered at start-up.")
    o.append(f"  static sql::View<{t.desc}>& View();")
    o.append("};")
    if t.rels:
        o.append("")
        o.append(f"// The join entries of {t.name} for one query kind and one join type (typ).")
        o.append("template <class Q>")
        o.append(f"struct {t.lower}Joins {{")
        o.append("  std::string typ;")
        for r in t.rels:
            o.append(f"  modAs<Q, {r.target.lower}Columns> {r.name};")
        o.append("};")
        o.append("")
        o.append(f"// The join record of {t.name} for join type `typ`, joining from `cols`.")
        o.append("template <class Q>")
        o.append(f"{t.lower}Joins<Q> build{t.record}Joins({t.lower}Columns cols, std::string typ);")
        o.append("")
        o.append(f"// The then-loaders of {t.name}: given select modifiers, each makes a loader.")
        o.append(f"struct {t.lower}ThenLoader {{")
        for r in t.rels:
            o.append(f"  ThenLoader {r.name};")
        o.append("};")
        o.append(f"{t.lower}ThenLoader build{t.record}ThenLoader();")
        o.append("")
        o.append(f"// The preloader factories of the to-one relationships of {t.name}.")
        o.append(f"struct {t.lower}Preloader {{")
        for r in t.rels:
            if not r.many:
                o.append(f"  PreloadFactory {r.name};")
        o.append("};")
        o.append(f"{t.lower}Preloader build{t.record}Preloader();")
    o.append("")
    o.append("}  // namespace models")
    return "\n".join(o) + "\n"


def gen_table_cpp(t: Table) -> str:
    related = sorted({r.table for r in t.rels} - {t.name})
    o = [HEADER, f'#include "database/tessel/models/{t.name}.h"', ""]
    o += [f'#include "database/tessel/models/{name}.h"' for name in related]
    o += ['#include "database/tessel/models/load_interfaces.h"', '#include "database/tessel/models/pattern.h"', "",
          "namespace models {"]
    if t.rels:
        o.append("namespace {")
        o.append("")
        o.append(f"// The relationships of {t.name}, in holder order.")
        for r in t.rels:
            o.append(f"struct {r.name}Rel {{")
            o.append(f"  using OwnerTable = {t.desc};")
            o.append(f"  using TargetTable = {r.target.desc};")
            o.append(f'  static constexpr std::string_view kName = "{r.name}";')
            o.append(f"  static constexpr bool kToMany = {'true' if r.many else 'false'};")
            o.append(f"  static constexpr bool kInverseToMany = {'true' if r.inv.many else 'false'};")
            o.append(f"  static constexpr auto kOwnKey = &{t.record}::{t.col(r.own).field};")
            o.append(f"  static constexpr auto kTargetKey = &{r.target.record}::{r.target.col(r.column).field};")
            o.append(f"  static constexpr auto kTargetColumn = &{r.target.lower}Columns::{r.target.col(r.column).field};")
            o.append(f"  static constexpr auto kField = &{t.lower}R::{r.name};")
            o.append(f"  static constexpr auto kInverse = &{r.target.lower}R::{r.inverse};")
            o.append(f"  static constexpr auto kOwnColumn = &{t.lower}Columns::{t.col(r.own).field};")
            o.append(f'  static constexpr std::string_view kOwnColumnName = "{r.own}";')
            o.append(f'  static constexpr std::string_view kTargetColumnName = "{r.column}";')
            o.append("};")
        o.append("")
        o.append("}  // namespace")
    o.append("")
    o.append(f"{t.lower}Columns build{t.record}Columns(std::string_view alias) {{")
    o.append(f"  return sql::BuildColumns<{t.desc}>(alias);")
    o.append("}")
    o.append("")
    o.append(f"{t.lower}Columns {t.lower}Columns::AliasedAs(std::string_view alias) const {{")
    o.append(f"  return build{t.record}Columns(alias);")
    o.append("}")
    o.append("")
    o.append(f"void {t.record}Setter::Apply(sql::InsertQuery& q) const {{")
    o.append(f"  pattern::ApplySetter<{t.desc}>(sql::Referring(this), q);")
    o.append("}")
    o.append("")
    o.append(f"{t.record}Setter::operator sql::Mod<sql::InsertQuery>() && {{")
    o.append(f"  return pattern::HeldSetter<{t.desc}>(std::move(*this));")
    o.append("}")
    o.append("")
    o.append(f"core::Status {t.record}::AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind) {{")
    o.append(f"  return pattern::AfterQueryHook<{t.desc}>(this, ctx, exec, kind);")
    o.append("}")
    o.append("")
    o.append(f"core::Status {t.slice}::AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind) {{")
    o.append(f"  return pattern::AfterQueryHook<{t.desc}>(*this, ctx, exec, kind);")
    o.append("}")
    for r in t.rels:
        rel = f"{r.name}Rel"
        q = f"sql::ViewQuery<{r.target.desc}>"
        mods = "const sql::Mods<sql::SelectQuery>& mods"
        ctx = "const sql::Context& ctx, sql::Executor& exec"
        o.append("")
        o.append(f"// {r.name}: {'to-many' if r.many else 'to-one'}, {t.name}.{r.own} -> {r.table}.{r.column}.")
        for owner, arg in ((t.record, "*this"), (t.slice, "*this")):
            o.append(f"{q} {owner}::{r.name}(")
            o.append(f"    {mods}) const {{")
            o.append(f"  return pattern::Navigate<{rel}>({arg}, mods);")
            o.append("}")
        o.append(f"core::Status Load{r.name}({t.record}* record, {ctx},")
        o.append(f"    {mods}) {{")
        o.append(f"  return pattern::Load<{rel}>(record, ctx, exec, mods);")
        o.append("}")
        o.append(f"core::Status {t.record}::Load{r.name}({ctx},")
        o.append(f"    {mods}) {{")
        o.append(f"  return models::Load{r.name}(this, ctx, exec, mods);")
        o.append("}")
        o.append(f"core::Status {t.slice}::Load{r.name}({ctx},")
        o.append(f"    {mods}) {{")
        o.append(f"  return pattern::Load<{rel}>(*this, ctx, exec, mods);")
        o.append("}")
    if t.rels:
        o.append("")
        o.append(f"core::Status Preload({t.record}* record, std::string_view name, const sql::Any& value) {{")
        o.append("  return pattern::Preload<")
        o.append(",\n".join(f"      {r.name}Rel" for r in t.rels) + ">(record, name, value);")
        o.append("}")
        o.append(f"core::Status {t.record}::Preload(std::string_view name, const sql::Any& value) {{")
        o.append(f"  return models::Preload(this, name, value);")
        o.append("}")
        o.append("")
        o.append("template <class Q>")
        o.append(f"{t.lower}Joins<Q> build{t.record}Joins({t.lower}Columns cols, std::string typ) {{")
        o.append(f"  const auto owner = std::make_shared<const {t.lower}Columns>(std::move(cols));")
        o.append("  return {")
        o.append("      typ,")
        for i, r in enumerate(t.rels):
            o.append(f"      pattern::JoinEntry<{r.name}Rel, Q>(typ, owner)" + ("," if i + 1 < len(t.rels) else ""))
        o.append("  };")
        o.append("}")
        for q in ("SelectQuery", "UpdateQuery", "DeleteQuery"):
            o.append(f"template {t.lower}Joins<sql::{q}> build{t.record}Joins({t.lower}Columns, std::string);")
        o.append("")
        o.append(f"{t.lower}ThenLoader build{t.record}ThenLoader() {{")
        o.append("  return {")
        for i, r in enumerate(t.rels):
            o.append(f'      thenLoadBuilder<{r.name}LoadInterface>("{r.name}")' + ("," if i + 1 < len(t.rels) else ""))
        o.append("  };")
        o.append("}")
        o.append("")
        ones = [r for r in t.rels if not r.many]
        o.append(f"{t.lower}Preloader build{t.record}Preloader() {{")
        if ones:
            o.append("  return {")
            for i, r in enumerate(ones):
                o.append(f"      pattern::PreloadFactoryOf<{r.name}Rel>()" + ("," if i + 1 < len(ones) else ""))
            o.append("  };")
        else:
            o.append("  return {};")
        o.append("}")
    o.append("")
    o.append("}  // namespace models")
    return "\n".join(o) + "\n"


def gen_load_interfaces(tables: list[Table]) -> tuple[str, str]:
    names: dict[str, list[Table]] = {}
    for t in tables:
        for r in t.rels:
            names.setdefault(r.name, []).append(t)
    h = [HEADER, "#pragma once\n",
         "// The load interfaces, one a relationship name: whatever has the load\n"
         "// operation of that name provides it (the record references and record lists\n"
         "// of every table with a relationship of that name).\n",
         '#include "lib/core/error.h"', '#include "lib/core/text.h"', '#include "lib/sql/any.h"',
         '#include "lib/sql/executor.h"',
         '#include "lib/sql/query.h"', "", "namespace models {", ""]
    for name in sorted(names):
        h.append(f"struct {name}LoadInterface {{")
        h.append("  static bool Provides(const sql::Any& value);")
        h.append("  static core::Status Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,")
        h.append("                           const sql::Mods<sql::SelectQuery>& mods);")
        h.append("};")
        h.append("")
    h.append("}  // namespace models")
    owners = sorted({t.name for ts in names.values() for t in ts})
    c = [HEADER, '#include "database/tessel/models/load_interfaces.h"', ""]
    c += [f'#include "database/tessel/models/{n}.h"' for n in owners]
    c += ["", "namespace models {"]
    for name in sorted(names):
        ts = names[name]
        c.append("")
        c.append(f"bool {name}LoadInterface::Provides(const sql::Any& value) {{")
        c.append("  return " + " ||\n         ".join(
            f"value.Get<{t.record}*>() != nullptr || value.Get<{t.slice}>() != nullptr" for t in ts) + ";")
        c.append("}")
        c.append("")
        c.append(f"core::Status {name}LoadInterface::Load(const sql::Any& value, const sql::Context& ctx, "
                 "sql::Executor& exec,")
        c.append("                                 const sql::Mods<sql::SelectQuery>& mods) {")
        for t in ts:
            c.append(f"  if (auto* const* record = value.Get<{t.record}*>()) return Load{name}(*record, ctx, exec, mods);")
            c.append(f"  if (const auto* list = value.Get<{t.slice}>()) {{")
            c.append(f"    {t.slice} records = *list;")
            c.append(f"    return records.Load{name}(ctx, exec, mods);")
            c.append("  }")
        c.append(f'  return core::Fail("object " + std::string(value.TypeName()) + " cannot load " + '
                 f'core::Quote("{name}"));')
        c.append("}")
    c.append("")
    c.append("}  // namespace models")
    return "\n".join(h) + "\n", "\n".join(c) + "\n"


def gen_package_h(tables: list[Table]) -> str:
    o = [HEADER, "#pragma once\n",
         "// The package values every query starts from: one table view a table and the\n"
         "// registries built from them. They are built once, on first use, which the\n"
         "// references at the bottom of this header make happen before main() runs;\n"
         "// afterwards they are only read.\n",
         '#include "database/tessel/models/joins.h"', '#include "database/tessel/models/loaders.h"',
         '#include "database/tessel/models/preloader.h"', '#include "lib/sql/query.h"', '#include "lib/sql/view.h"', ""]
    for t in tables:
        o.append(f'#include "database/tessel/models/{t.name}.h"')
    o += ["", "namespace models {", "",
          "// One filter builder a table, for one kind of query.", "template <class Q>", "struct filterRegistry {"]
    for t in tables:
        o.append(f"  {t.lower}Where<Q> {t.plural};")
    o.append("};")
    o.append("")
    rt = [t for t in tables if t.rels]
    o.append("// The join records of every table with relationships, for one query kind.")
    o.append("template <class Q>")
    o.append("struct joins {")
    for t in rt:
        o.append(f"  joinSet<{t.lower}Joins<Q>> {t.plural};")
    o.append("};")
    o.append("")
    o.append("// The then-loaders of every table with relationships.")
    o.append("struct thenLoaders {")
    for t in rt:
        o.append(f"  {t.lower}ThenLoader {t.record};")
    o.append("};")
    o.append("")
    o.append("// The preloader factories of every table with relationships.")
    o.append("struct preloaders {")
    for t in rt:
        o.append(f"  {t.lower}Preloader {t.record};")
    o.append("};")
    o.append("")
    o.append("// A new filter registry for one kind of query, from the columns view")
    o.append("// registered with every table view.")
    o.append("template <class Q>")
    o.append("filterRegistry<Q> Where();")
    o.append("// A new join registry for one kind of query; reads every table view.")
    o.append("template <class Q>")
    o.append("joins<Q> getJoins();")
    o.append("// The then-loader registry; reads no table view.")
    o.append("thenLoaders getThenLoaders();")
    o.append("// The preloader registry; its factories read the table views when called.")
    o.append("preloaders getPreloaders();")
    o.append("")
    o.append("struct Package {")
    o.append("  Package();")
    o.append("  Package(const Package&) = delete;")
    o.append("  Package& operator=(const Package&) = delete;")
    o.append("")
    o.append("  // Members are built in declaration order, which is the start-up order:")
    o.append("  // the table views in byte order of the table names, then the registries.")
    for i, t in enumerate(tables):
        o.append(f"  sql::View<{t.desc}> {t.plural};")
        if t.name == "auth_user_user_permissions":
            o.append("  thenLoaders ThenLoaderRegistry;")
    o.append("  joins<sql::SelectQuery> SelectJoinRegistry;")
    o.append("  joins<sql::UpdateQuery> UpdateJoinRegistry;")
    o.append("  joins<sql::DeleteQuery> DeleteJoinRegistry;")
    o.append("  preloaders PreloaderRegistry;")
    o.append("  filterRegistry<sql::SelectQuery> SelectFilterRegistry;")
    o.append("  filterRegistry<sql::UpdateQuery> UpdateFilterRegistry;")
    o.append("  filterRegistry<sql::DeleteQuery> DeleteFilterRegistry;")
    o.append("  filterRegistry<sql::ConflictClause> ConflictFilterRegistry;")
    o.append("};")
    o.append("")
    o.append("// The package values, built on the first call. While they are being built")
    o.append("// it returns the values built so far, so that later registries can read the")
    o.append("// table views before them.")
    o.append("Package& package();")
    o.append("")
    o.append("template <class Q>")
    o.append("filterRegistry<Q> Where() {")
    o.append("  const Package& p = package();")
    o.append("  return {")
    for t in tables:
        o.append(f"      build{t.record}Where<Q>(p.{t.plural}.Columns),")
    o.append("  };")
    o.append("}")
    o.append("")
    o.append("template <class Q>")
    o.append("joins<Q> getJoins() {")
    o.append("  const Package& p = package();")
    o.append("  return {")
    for t in rt:
        o.append(f"      buildJoinSet<{t.lower}Joins<Q>>(p.{t.plural}.Columns, build{t.record}Joins<Q>),")
    o.append("  };")
    o.append("}")
    o.append("")
    o.append("// The package values under their own names.")
    for t in tables:
        o.append(f"inline sql::View<{t.desc}>& {t.plural} = package().{t.plural};")
    for reg in ("ThenLoaderRegistry", "SelectJoinRegistry", "UpdateJoinRegistry", "DeleteJoinRegistry",
                "PreloaderRegistry"):
        o.append(f"inline const auto& {reg} = package().{reg};")
    for reg in ("Select", "Update", "Delete", "Conflict"):
        o.append(f"inline const auto& {reg}FilterRegistry = package().{reg}FilterRegistry;")
    o.append("")
    o.append("}  // namespace models")
    return "\n".join(o) + "\n"


def gen_package_cpp(tables: list[Table]) -> str:
    o = [HEADER, '#include "database/tessel/models/package.h"', "", "namespace models {", "",
         "Package::Package()"]
    inits = []
    for t in tables:
        keys = ", ".join("{" + ", ".join(f'"{k}"' for k in key) + "}" for key in t.unique)
        inits.append(f'{t.plural}("{t.name}", {{{keys}}}, build{t.record}Columns("{t.name}"))')
    for i, t in enumerate(tables):
        if t.name == "auth_user_user_permissions":
            inits.insert(i + 1, "ThenLoaderRegistry(getThenLoaders())")
    for reg, q in (("Select", "SelectQuery"), ("Update", "UpdateQuery"), ("Delete", "DeleteQuery")):
        inits.append(f"{reg}JoinRegistry(getJoins<sql::{q}>())")
    inits.append("PreloaderRegistry(getPreloaders())")
    for reg, q in (("Select", "SelectQuery"), ("Update", "UpdateQuery"), ("Delete", "DeleteQuery"),
                   ("Conflict", "ConflictClause")):
        inits.append(f"{reg}FilterRegistry(Where<sql::{q}>())")
    o.append("    : " + ",\n      ".join(inits) + " {}")
    o.append("")
    o.append("// The description of each table finds its view here.")
    for t in tables:
        o.append(f"sql::View<{t.desc}>& {t.desc}::View() {{ return package().{t.plural}; }}")
    o.append("")
    rt = [t for t in tables if t.rels]
    o.append("thenLoaders getThenLoaders() {")
    o.append("  return {")
    for t in rt:
        o.append(f"      build{t.record}ThenLoader(),")
    o.append("  };")
    o.append("}")
    o.append("")
    o.append("preloaders getPreloaders() {")
    o.append("  return {")
    for t in rt:
        o.append(f"      build{t.record}Preloader(),")
    o.append("  };")
    o.append("}")
    o.append("")
    o.append("namespace {")
    o.append("// Built in place and never destroyed: the values live until the process ends.")
    o.append("alignas(Package) unsigned char storage[sizeof(Package)];")
    o.append("Package* instance = nullptr;")
    o.append("}  // namespace")
    o.append("")
    o.append("Package& package() {")
    o.append("  if (instance == nullptr) {")
    o.append("    instance = reinterpret_cast<Package*>(storage);")
    o.append("    new (storage) Package();")
    o.append("  }")
    o.append("  return *instance;")
    o.append("}")
    o.append("")
    o.append("}  // namespace models")
    return "\n".join(o) + "\n"


def ident(*parts: str) -> str:
    """A key or constraint name within the server's 64-character limit."""
    name = "_".join(parts)
    if len(name) <= 64:
        return name
    digest = hashlib.sha1(name.encode()).hexdigest()[:8]
    return name[:55] + "_" + digest


def gen_sql(tables: list[Table]) -> str:
    o = ["-- Generated from database/tessel/schema by tools/gen_models.py. Do not edit.", ""]
    for t in tables:
        lines = []
        for c in t.columns:
            s = f"  `{c.name}` {c.sql} {'NULL' if c.null else 'NOT NULL'}"
            if c.auto:
                s += " AUTO_INCREMENT"
            lines.append(s)
        lines.append("  PRIMARY KEY (" + ", ".join(f"`{k}`" for k in t.unique[0]) + ")")
        for i, key in enumerate(t.unique[1:], 1):
            lines.append(f"  UNIQUE KEY `{ident(t.name, str(i), 'uniq')}` (" + ", ".join(f"`{k}`" for k in key) + ")")
        o.append(f"CREATE TABLE `{t.name}` (\n" + ",\n".join(lines) + "\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;")
        o.append("")
    for t in tables:
        for r in t.rels:
            if is_referencing(r):
                o.append(f"ALTER TABLE `{t.name}` ADD CONSTRAINT `{ident(t.name, r.own, 'fk')}` FOREIGN KEY (`{r.own}`) "
                         f"REFERENCES `{r.table}` (`{r.column}`);")
    return "\n".join(o) + "\n"


def write(path: str, text: str) -> None:
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print("usage: gen_models.py SCHEMA_DIR OUT_DIR", file=sys.stderr)
        return 2
    schema_dir, out_dir = argv[1], argv[2]
    try:
        tables = load(schema_dir)
        check(tables)
    except (SchemaError, KeyError) as e:
        print(f"gen_models: schema refused: {e}", file=sys.stderr)
        return 1
    out = os.path.join(out_dir, "database", "tessel", "models")
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "fwd.h"), gen_fwd(tables))
    for t in tables:
        write(os.path.join(out, f"{t.name}.h"), gen_table_h(t))
        write(os.path.join(out, f"{t.name}.cpp"), gen_table_cpp(t))
    ih, ic = gen_load_interfaces(tables)
    write(os.path.join(out, "load_interfaces.h"), ih)
    write(os.path.join(out, "load_interfaces.cpp"), ic)
    write(os.path.join(out, "package.h"), gen_package_h(tables))
    write(os.path.join(out, "package.cpp"), gen_package_cpp(tables))
    write(os.path.join(out_dir, "schema.sql"), gen_sql(tables))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
