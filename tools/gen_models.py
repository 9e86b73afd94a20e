#!/usr/bin/env python3
"""Writes the data-model package and the test DDL from the schema data.

    gen_models.py SCHEMA_DIR OUT_DIR
    gen_models.py --list SCHEMA_DIR     prints the files it would write

SCHEMA_DIR holds one <table>.toml a table (see its README.md). The data is
checked first (names, keys, both ends of every relationship); inconsistent
data is refused with a message naming the table and what is wrong, and
nothing is written. OUT_DIR receives:

    fwd.h            every record, table description and record list declared
    <table>.h        the table's holder, record, setter, columns view, filter builder
    <table>.cpp      the table's operations, forwarding to the pattern code
    <table>-relationships-<n>.cpp  for a table of many relationships, the
                     operations of a few of them (see RELATIONSHIPS_PER_UNIT)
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
import re
import string
import sys
import textwrap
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
            if not is_referencing(r) and not is_referencing(x):
                raise SchemaError(f"{t.name}.{r.name}: neither end refers to the other's id or uuid, "
                                  f"so no end can hold the foreign key")


def is_referencing(r: Rel) -> bool:
    """Whether this end of a relationship holds the foreign key.

    The schema data does not say which of the two ends refers to the other;
    the column names do. Every table's own key is its `id` or its `uuid`, so
    the end that holds the foreign key is the one whose column points at the
    related table's `id` or `uuid` while itself being neither (a package's
    `origin_pipeline_id` -> pipeline `uuid`); its inverse, from that key back to
    the referring column, holds none. The DDL gets one FOREIGN KEY for each
    relationship pair, on its referring end; check() refuses a pair where
    neither end refers to the other's `id` or `uuid`.
    """
    return r.column in ("id", "uuid") and r.own not in ("id", "uuid")


# ---------------------------------------------------------------- C++ output
#
# Each function below writes one block of a generated file, as a template
# shaped like the C++ it becomes (see cpp()). A file is its blocks in order,
# one blank line between them.

HEADER = "// Generated from database/tessel/schema by tools/gen_models.py. Do not edit.\n"


def cpp(template: str, **values: str | list[str]) -> str:
    """One block of output, written in the template as it will read.

    The template's common indentation and its first line break are removed.
    `$name` and `${name}` are replaced by values[name]. A line holding nothing
    but `$name` is replaced by the lines of its value (a list of lines, or a
    text); an empty value removes the line, so optional parts of a block are
    passed as [] or "".
    """
    text = textwrap.dedent(template)
    if text.startswith("\n"):
        text = text[1:]
    out: list[str] = []
    for line in text.removesuffix("\n").split("\n"):
        whole = re.fullmatch(r"\$(\w+)|\$\{(\w+)\}", line)
        if whole:
            value = values[whole[1] or whole[2]]
            if isinstance(value, str):
                value = value.removesuffix("\n").split("\n") if value else []
            out += value
        else:
            out.append(string.Template(line).substitute(values))
    return "\n".join(out) + "\n"


def blocks(*parts: str) -> str:
    """A file made of blocks, one blank line between them; empty blocks are left out."""
    return "\n".join(p for p in parts if p)


def commas(items: list[str], last: str = "") -> list[str]:
    """The items of a C++ list, a comma after each but the last, which ends with `last`."""
    return [s + ("," if i + 1 < len(items) else last) for i, s in enumerate(items)]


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


def nav_decl(r: Rel) -> str:
    return f"sql::ViewQuery<{r.target.desc}> {r.name}(const sql::Mods<sql::SelectQuery>& mods = {{}}) const;"


def load_decl(r: Rel) -> list[str]:
    """The declaration of a member Load<name>, as its two lines read in a class."""
    return [f"  core::Status Load{r.name}(const sql::Context& ctx, sql::Executor& exec,",
            f"{' ' * (len(r.name) + 18)}const sql::Mods<sql::SelectQuery>& mods = {{}});"]


def indent(lines: list[str], by: str = "  ") -> list[str]:
    return [by + s for s in lines]


# ------------------------------------------------------------------- fwd.h

def gen_fwd(tables: list[Table]) -> str:
    return blocks(
        HEADER,
        cpp("""
            #pragma once

            // Every type of the data-model package declared up front: records refer to
            // each other both ways, so each table's header needs the others' names,
            // and the record lists must be complete before any relationship holder.

            #include "lib/core/error.h"
            #include "lib/sql/executor.h"
            #include "lib/sql/query.h"
            #include "lib/sql/record_list.h"
            """),
        cpp("""
            namespace sql {
            template <class D>
            class ViewQuery;
            }  // namespace sql
            """),
        "namespace models {\n",
        cpp("$records", records=[f"struct {t.record};" for t in tables]),
        cpp("$descs", descs=[f"struct {t.desc};" for t in tables]),
        cpp("$columns", columns=[f"struct {t.lower}Columns;" for t in tables]),
        *[fwd_slice(t) for t in tables],
        "}  // namespace models\n")


def fwd_slice(t: Table) -> str:
    rel_members = ""
    if t.rels:
        rel_members = cpp("""

              // Navigation: the related rows of every record of the list, not yet run.
            $navs

              // Loading: one query for the whole list; rows go to records by key.
            $loads
            """, navs=indent([nav_decl(r) for r in t.rels]),
                 loads=[s for r in t.rels for s in load_decl(r)])
    return cpp("""
        // An ordered list of references to $table records; entries may be null.
        class $Slice : public sql::RecordList<$Record> {
         public:
          using RecordList::RecordList;

          // Runs the view's hooks for `kind` (1 select ... 4 delete) over this list.
          core::Status AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind);
        $rel_members
        };
        """, table=t.name, Slice=t.slice, Record=t.record, rel_members=rel_members)


# --------------------------------------------------------------- <table>.h

def gen_table_h(t: Table) -> str:
    return blocks(
        HEADER,
        cpp("""
            #pragma once

            // The records of $table.

            #include <array>
            #include <cstdint>
            #include <string>
            #include <string_view>
            #include <tuple>

            #include "database/tessel/models/fwd.h"
            #include "lib/sql/any.h"
            #include "lib/sql/expr.h"
            #include "database/tessel/models/joins.h"
            #include "database/tessel/models/loaders.h"
            #include "database/tessel/models/preloader.h"
            #include "lib/sql/table.h"
            #include "lib/sql/where.h"
            #include "lib/values/values.h"
            """, table=t.name),
        cpp("""
            namespace sql {
            template <class D>
            class View;
            }  // namespace sql
            """),
        "namespace models {\n",
        related_struct(t),
        record_struct(t),
        null_record_forms(t),
        setter_struct(t),
        columns_struct(t),
        where_struct(t),
        table_description(t),
        joins_struct(t),
        then_loader_struct(t),
        "}  // namespace models\n")


def related_struct(t: Table) -> str:
    if not t.rels:
        return ""
    return cpp("""
        // The records related to one $Record, one field a relationship.
        struct ${lower}R {
        $holders
        };
        """, Record=t.record, lower=t.lower,
        holders=[f"  {holder_type(r)} {r.name}{'' if r.many else ' = nullptr'};" for r in t.rels])


def record_struct(t: Table) -> str:
    rel_members = ""
    if t.rels:
        rel_members = cpp("""

              // Navigation: the rows related to this record, as a select not yet run.
            $navs

              // Loading: runs the navigation and stores what it finds in R, setting the
              // inverse on every loaded record.
            $loads

              // Stores related data handed in under a relationship's name and sets the
              // inverse on it.
              core::Status Preload(std::string_view name, const sql::Any& value);
            """, navs=indent([nav_decl(r) for r in t.rels]),
                 loads=[s for r in t.rels for s in load_decl(r)])
    return cpp("""
        // One row of $table.
        struct $Record {
        $fields
        $holder

          // Runs the view's hooks for `kind` over a list of this record alone.
          core::Status AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind);
        $rel_members
        };
        """, table=t.name, Record=t.record, rel_members=rel_members,
        fields=[f"  {field_type(c)} {c.field}{'' if c.null else ZERO_INIT.get(c.type, '')};" for c in t.columns],
        holder=["", f"  {t.lower}R R;"] if t.rels else [])


def null_record_forms(t: Table) -> str:
    if not t.rels:
        return ""
    loads = []
    for r in t.rels:
        loads.append(f"core::Status Load{r.name}({t.record}* record, const sql::Context& ctx, sql::Executor& exec,")
        loads.append(f"{' ' * (18 + len(r.name))}const sql::Mods<sql::SelectQuery>& mods = {{}});")
    return cpp("""
        // The record forms on a reference that may be null: a null record loads and
        // preloads nothing and reports no error. The members above call these.
        $loads
        core::Status Preload($Record* record, std::string_view name, const sql::Any& value);
        """, Record=t.record, loads=loads)


def setter_struct(t: Table) -> str:
    return cpp("""
        // One row to insert into $table: every field unset until given a value.
        struct ${Record}Setter {
        $fields

          // Adds this setter's row, and a step that runs the table's before-insert
          // hooks, to an insert. The row reads the setter when it is written, so
          // the setter must outlive the query.
          void Apply(sql::InsertQuery& q) const;
          // A setter is an insert modifier. A named setter is referred to: a change
          // made before the query is written shows in its row, and it must outlive
          // the query. A temporary one is moved into the modifier, which holds it
          // for as long as any query it was given to.
          operator sql::Mod<sql::InsertQuery>() const& {  // NOLINT: a setter is an insert modifier
            return [this](sql::InsertQuery& q) { Apply(q); };
          }
          operator sql::Mod<sql::InsertQuery>() &&;  // NOLINT
        };
        """, table=t.name, Record=t.record, fields=[f"  {setter_type(c)} {c.field}{{}};" for c in t.columns])


def columns_struct(t: Table) -> str:
    return cpp("""
        // The columns of $table under one alias.
        struct ${lower}Columns {
          sql::ColumnList ColumnList;
          std::string tableAlias;
        $fields

          std::string Alias() const { return tableAlias; }
          // The view built anew for another alias.
          ${lower}Columns AliasedAs(std::string_view alias) const;
          friend bool operator==(const ${lower}Columns&, const ${lower}Columns&) = default;
        };

        // A new columns view of $table for `alias`.
        ${lower}Columns build${Record}Columns(std::string_view alias);
        """, table=t.name, lower=t.lower, Record=t.record, fields=[f"  sql::Column {c.field};" for c in t.columns])


def where_struct(t: Table) -> str:
    return cpp("""
        // Ready-made WHERE conditions on every column of $table, for one kind of query.
        template <class Q>
        struct ${lower}Where {
        $fields

          ~${lower}Where();  // in $table.cpp, with the builder's instances
        };

        template <class Q>
        ${lower}Where<Q> build${Record}Where(const ${lower}Columns& c) {
          return {$args};
        }
        """, table=t.name, lower=t.lower, Record=t.record,
        fields=[f"  {where_type(c)} {c.field};" for c in t.columns],
        args=", ".join(f"c.{c.field}" for c in t.columns))


def column_spec(c: Column) -> str:
    flags = (["sql::kPrimaryKey"] if c.pk else []) + (["sql::kAutoIncrement"] if c.auto else [])
    return f'{{"{c.name}", {" | ".join(flags)}}}' if flags else f'{{"{c.name}"}}'


def table_description(t: Table) -> str:
    def members_of(owner: str) -> list[str]:
        return commas([f"      &{owner}::{c.field}" for c in t.columns], last="};")

    return cpp("""
        // What the query builder knows of $table.
        struct $desc {
          using Record = $Record;
          using Slice = $Slice;
          using Setter = ${Record}Setter;
          using Columns = ${lower}Columns;

          static constexpr std::string_view kName = "$table";
          static constexpr std::string_view kRecordName = "$Record";
          static constexpr std::string_view kRefTypeName = "*models.$Record";
          static constexpr std::string_view kSliceTypeName = "models.$Slice";
          static constexpr std::string_view kLowerName = "$lower";
          static constexpr std::array<sql::ColumnSpec, $count> kColumns{{
        $specs
          }};
          static constexpr auto kFields = std::tuple{
        $fields
          static constexpr auto kSetterFields = std::tuple{
        $setter_fields
          static constexpr auto kColumnExprs = std::tuple{
        $column_exprs

          // The table view registered at start-up.
          static sql::View<$desc>& View();
        };
        """, table=t.name, desc=t.desc, Record=t.record, Slice=t.slice, lower=t.lower,
        count=str(len(t.columns)), specs=[f"      {column_spec(c)}," for c in t.columns],
        fields=members_of(t.record), setter_fields=members_of(t.record + "Setter"),
        column_exprs=members_of(t.lower + "Columns"))


def joins_struct(t: Table) -> str:
    if not t.rels:
        return ""
    return cpp("""
        // The join entries of $table for one query kind and one join type (typ).
        template <class Q>
        struct ${lower}Joins {
          std::string typ;
        $entries

          ~${lower}Joins();  // in $table.cpp, with the builder's instances
        };

        // The join record of $table for join type `typ`, joining from `cols`.
        template <class Q>
        ${lower}Joins<Q> build${Record}Joins(${lower}Columns cols, std::string typ);
        """, table=t.name, lower=t.lower, Record=t.record,
        entries=[f"  modAs<Q, {r.target.lower}Columns> {r.name};" for r in t.rels])


def then_loader_struct(t: Table) -> str:
    if not t.rels:
        return ""
    return cpp("""
        // The then-loaders of $table: given select modifiers, each makes a loader.
        struct ${lower}ThenLoader {
        $loaders
        };
        ${lower}ThenLoader build${Record}ThenLoader();

        // The preloader factories of the to-one relationships of $table.
        struct ${lower}Preloader {
        $factories
        };
        ${lower}Preloader build${Record}Preloader();
        """, table=t.name, lower=t.lower, Record=t.record,
        loaders=[f"  ThenLoader {r.name};" for r in t.rels],
        factories=[f"  PreloadFactory {r.name};" for r in t.rels if not r.many])


# ------------------------------------------------------------- <table>.cpp

# The relationship operations (navigation and the loads) are a table's
# heaviest code to compile. A table with more relationships than this keeps
# in its own unit only what needs all of them at once (preload by name, the
# join, then-loader and preloader records) and writes the operations of each
# run of this many relationships to a unit of its own,
# <table>-relationships-<n>.cpp, which the build compiles in parallel.
RELATIONSHIPS_PER_UNIT = 3


def relationship_units(t: Table) -> list[list[Rel]]:
    """The runs of relationships whose operations get units of their own; none for a small table."""
    if len(t.rels) <= RELATIONSHIPS_PER_UNIT:
        return []
    return [t.rels[i:i + RELATIONSHIPS_PER_UNIT] for i in range(0, len(t.rels), RELATIONSHIPS_PER_UNIT)]


def gen_table_cpp(t: Table) -> str:
    related = sorted({r.table for r in t.rels} - {t.name})
    own_operations = [] if relationship_units(t) else t.rels
    return blocks(
        HEADER,
        cpp("""
            #include "database/tessel/models/$table.h"

            $related
            #include "database/tessel/models/load_interfaces.h"
            #include "database/tessel/models/pattern.h"
            """, table=t.name, related=[f'#include "database/tessel/models/{n}.h"' for n in related]),
        related_instances(t, t.rels),
        "namespace models {\n" + relationship_descriptions(t, t.rels),
        table_operations(t),
        *[relationship_operations(r) for r in own_operations],
        preload_operations(t),
        registry_builders(t),
        registry_instances(t),
        "}  // namespace models\n",
        own_instances(t))


def gen_relationship_unit(t: Table, rels: list[Rel]) -> str:
    related = sorted({r.table for r in rels} - {t.name})
    return blocks(
        HEADER,
        cpp("""
            // The operations of some of the relationships of $table (see $table.cpp).

            #include "database/tessel/models/$table.h"

            $related
            #include "database/tessel/models/pattern.h"
            """, table=t.name, related=[f'#include "database/tessel/models/{n}.h"' for n in related]),
        related_instances(t, rels, own_too=True),
        "namespace models {\n" + relationship_descriptions(t, rels),
        *[relationship_operations(r) for r in rels],
        "}  // namespace models\n")


# A table's view, select runner and preloader are templates over its
# description, and they are the heaviest code of the package. Each is
# compiled once, in the table's own unit (own_instances); every other unit
# declares the ones it uses extern (related_instances, package.h), so the
# compiler leaves them out there and the linker finds the one copy.

def is_preload_target(t: Table) -> bool:
    """Whether some to-one relationship leads to t, so a preloader of t exists."""
    return any(not r.inv.many for r in t.rels)


def instances(t: Table, prefix: str) -> list[str]:
    lines = [f"{prefix}template class sql::View<models::{t.desc}>;",
             f"{prefix}template class sql::ViewQuery<models::{t.desc}>;"]
    if is_preload_target(t):
        lines += [f"{prefix}template models::Preloader models::MakePreloader<models::{t.desc}>(",
                  "    models::RelationshipDescriptor, std::vector<std::string>, const std::vector<models::PreloadOption>&);"]
    return lines


def related_instances(t: Table, rels: list[Rel], own_too: bool = False) -> str:
    targets = sorted({r.target.name: r.target for r in rels if own_too or r.target is not t}.items())
    if not targets:
        return ""
    return cpp("""
        // Compiled in the related tables' own units.
        $lines
        """, lines=[s for _, u in targets for s in instances(u, "extern ")])


def own_instances(t: Table) -> str:
    return cpp("""
        // Compiled here once for every unit that uses them.
        $lines
        """, lines=instances(t, ""))


def relationship_descriptions(t: Table, rels: list[Rel]) -> str:
    if not rels:
        return ""
    return cpp("""
        namespace {

        // The relationships of $table, in holder order.
        $rels

        }  // namespace
        """, table=t.name, rels="".join(relationship_description(r) for r in rels))


def relationship_description(r: Rel) -> str:
    t, u = r.owner, r.target
    return cpp("""
        struct ${name}Rel {
          using OwnerTable = $owner_desc;
          using TargetTable = $target_desc;
          static constexpr std::string_view kName = "$name";
          static constexpr bool kToMany = $many;
          static constexpr bool kInverseToMany = $inverse_many;
          static constexpr auto kOwnKey = &$Owner::$own_field;
          static constexpr auto kTargetKey = &$Target::$target_field;
          static constexpr auto kTargetColumn = &${target_lower}Columns::$target_field;
          static constexpr auto kField = &${owner_lower}R::$name;
          static constexpr auto kInverse = &${target_lower}R::$inverse;
          static constexpr auto kOwnColumn = &${owner_lower}Columns::$own_field;
          static constexpr std::string_view kOwnColumnName = "$own";
          static constexpr std::string_view kTargetColumnName = "$column";
        };
        """, name=r.name, owner_desc=t.desc, target_desc=u.desc,
        many=cpp_bool(r.many), inverse_many=cpp_bool(r.inv.many),
        Owner=t.record, Target=u.record, owner_lower=t.lower, target_lower=u.lower,
        own_field=t.col(r.own).field, target_field=u.col(r.column).field,
        inverse=r.inverse, own=r.own, column=r.column)


def cpp_bool(b: bool) -> str:
    return "true" if b else "false"


def table_operations(t: Table) -> str:
    return cpp("""
        ${lower}Columns build${Record}Columns(std::string_view alias) {
          return sql::BuildColumns<$desc>(alias);
        }

        ${lower}Columns ${lower}Columns::AliasedAs(std::string_view alias) const {
          return build${Record}Columns(alias);
        }

        void ${Record}Setter::Apply(sql::InsertQuery& q) const {
          pattern::ApplySetter<$desc>(sql::Referring(this), q);
        }

        ${Record}Setter::operator sql::Mod<sql::InsertQuery>() && {
          return pattern::HeldSetter<$desc>(std::move(*this));
        }

        core::Status $Record::AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind) {
          return pattern::AfterQueryHook<$desc>(this, ctx, exec, kind);
        }

        core::Status $Slice::AfterQueryHook(const sql::Context& ctx, sql::Executor& exec, int kind) {
          return pattern::AfterQueryHook<$desc>(*this, ctx, exec, kind);
        }
        """, lower=t.lower, Record=t.record, Slice=t.slice, desc=t.desc)


def relationship_operations(r: Rel) -> str:
    t = r.owner
    return cpp("""
        // $name: $kind, $table.$own -> $target.$column.
        sql::ViewQuery<$target_desc> $Record::$name(
            const sql::Mods<sql::SelectQuery>& mods) const {
          return pattern::Navigate<${name}Rel>(*this, mods);
        }
        sql::ViewQuery<$target_desc> $Slice::$name(
            const sql::Mods<sql::SelectQuery>& mods) const {
          return pattern::Navigate<${name}Rel>(*this, mods);
        }
        core::Status Load$name($Record* record, const sql::Context& ctx, sql::Executor& exec,
            const sql::Mods<sql::SelectQuery>& mods) {
          return pattern::Load<${name}Rel>(record, ctx, exec, mods);
        }
        core::Status $Record::Load$name(const sql::Context& ctx, sql::Executor& exec,
            const sql::Mods<sql::SelectQuery>& mods) {
          return models::Load$name(this, ctx, exec, mods);
        }
        core::Status $Slice::Load$name(const sql::Context& ctx, sql::Executor& exec,
            const sql::Mods<sql::SelectQuery>& mods) {
          return pattern::Load<${name}Rel>(*this, ctx, exec, mods);
        }
        """, name=r.name, kind="to-many" if r.many else "to-one", table=t.name, own=r.own,
        target=r.table, column=r.column, target_desc=r.target.desc, Record=t.record, Slice=t.slice)


def preload_operations(t: Table) -> str:
    if not t.rels:
        return ""
    return cpp("""
        core::Status Preload($Record* record, std::string_view name, const sql::Any& value) {
          return pattern::Preload<
        $rels>(record, name, value);
        }
        core::Status $Record::Preload(std::string_view name, const sql::Any& value) {
          return models::Preload(this, name, value);
        }
        """, Record=t.record, rels="\n".join(commas([f"      {r.name}Rel" for r in t.rels])))


def registry_builders(t: Table) -> str:
    if not t.rels:
        return ""
    return blocks(joins_builder(t), then_loader_builder(t), preloader_builder(t))


def joins_builder(t: Table) -> str:
    return cpp("""
        template <class Q>
        ${lower}Joins<Q> build${Record}Joins(${lower}Columns cols, std::string typ) {
          const auto owner = std::make_shared<const ${lower}Columns>(std::move(cols));
          return {
              typ,
        $entries
          };
        }
        $instances
        """, lower=t.lower, Record=t.record,
        entries=commas([f"      pattern::JoinEntry<{r.name}Rel, Q>(typ, owner)" for r in t.rels]),
        instances=[f"template {t.lower}Joins<sql::{q}> build{t.record}Joins({t.lower}Columns, std::string);"
                   for q in QUERY_KINDS_WITH_JOINS] + join_set_instances(t, ""))


QUERY_KINDS_WITH_JOINS = ("SelectQuery", "UpdateQuery", "DeleteQuery")
QUERY_KINDS_WITH_FILTERS = ("SelectQuery", "UpdateQuery", "DeleteQuery", "ConflictClause")


# The package's registries hold a filter builder of every table and a join
# record of every table with relationships, for each query kind; built and
# destroyed inline in package.cpp they made it the slowest unit to compile.
# Their destructors and the filter builders are compiled in the table's own
# unit instead (package.h declares the builders extern), so that package.cpp
# only calls them.

def where_instances(t: Table, prefix: str) -> list[str]:
    return [f"{prefix}template {t.lower}Where<sql::{q}> build{t.record}Where(const {t.lower}Columns&);"
            for q in QUERY_KINDS_WITH_FILTERS]


def registry_instances(t: Table) -> str:
    joins = ""
    if t.rels:
        joins = cpp("""

            template <class Q>
            ${lower}Joins<Q>::~${lower}Joins() = default;
            $instances
            """, lower=t.lower, instances=[f"template struct {t.lower}Joins<sql::{q}>;" for q in QUERY_KINDS_WITH_JOINS])
    return cpp("""
        // The filter builders and join records of the package's registries.
        template <class Q>
        ${lower}Where<Q>::~${lower}Where() = default;
        $where_types
        $builders
        $joins
        """, lower=t.lower, joins=joins, builders=where_instances(t, ""),
        where_types=[f"template struct {t.lower}Where<sql::{q}>;" for q in QUERY_KINDS_WITH_FILTERS])


def join_set_instances(t: Table, prefix: str) -> list[str]:
    """The join sets the package builds of t (getJoins), compiled in t's unit."""
    lines = []
    for q in QUERY_KINDS_WITH_JOINS:
        joins = f"{t.lower}Joins<sql::{q}>"
        lines += [f"{prefix}template joinSet<{joins}> buildJoinSet(const {t.lower}Columns&,",
                  f"{' ' * len(prefix)}    {joins} (*)({t.lower}Columns, std::string));"]
    return lines


def then_loader_builder(t: Table) -> str:
    return cpp("""
        ${lower}ThenLoader build${Record}ThenLoader() {
          return {
        $loaders
          };
        }
        """, lower=t.lower, Record=t.record,
        loaders=commas([f'      thenLoadBuilder<{r.name}LoadInterface>("{r.name}")' for r in t.rels]))


def preloader_builder(t: Table) -> str:
    ones = [r for r in t.rels if not r.many]
    if not ones:
        return cpp("""
            ${lower}Preloader build${Record}Preloader() {
              return {};
            }
            """, lower=t.lower, Record=t.record)
    return cpp("""
        ${lower}Preloader build${Record}Preloader() {
          return {
        $factories
          };
        }
        """, lower=t.lower, Record=t.record,
        factories=commas([f"      pattern::PreloadFactoryOf<{r.name}Rel>()" for r in ones]))


# ----------------------------------------------------- load_interfaces.h/.cpp

def gen_load_interfaces(tables: list[Table]) -> tuple[str, str]:
    names: dict[str, list[Table]] = {}
    for t in tables:
        for r in t.rels:
            names.setdefault(r.name, []).append(t)
    owners = sorted({t.name for ts in names.values() for t in ts})
    header = blocks(
        HEADER,
        cpp("""
            #pragma once

            // The load interfaces, one a relationship name: whatever has the load
            // operation of that name provides it (the record references and record lists
            // of every table with a relationship of that name).

            #include "lib/core/error.h"
            #include "lib/core/text.h"
            #include "lib/sql/any.h"
            #include "lib/sql/executor.h"
            #include "lib/sql/query.h"
            """),
        "namespace models {\n",
        *[load_interface_decl(name) for name in sorted(names)],
        "}  // namespace models\n")
    source = blocks(
        HEADER,
        '#include "database/tessel/models/load_interfaces.h"\n',
        cpp("$includes", includes=[f'#include "database/tessel/models/{n}.h"' for n in owners]),
        "namespace models {\n" + "".join("\n" + load_interface_def(name, names[name]) for name in sorted(names)),
        "}  // namespace models\n")
    return header, source


def load_interface_decl(name: str) -> str:
    return cpp("""
        struct ${name}LoadInterface {
          static bool Provides(const sql::Any& value);
          static core::Status Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                                   const sql::Mods<sql::SelectQuery>& mods);
        };
        """, name=name)


def load_interface_def(name: str, tables: list[Table]) -> str:
    provides = " ||\n         ".join(
        f"value.Get<{t.record}*>() != nullptr || value.Get<{t.slice}>() != nullptr" for t in tables)
    return cpp("""
        bool ${name}LoadInterface::Provides(const sql::Any& value) {
          return $provides;
        }

        core::Status ${name}LoadInterface::Load(const sql::Any& value, const sql::Context& ctx, sql::Executor& exec,
                                         const sql::Mods<sql::SelectQuery>& mods) {
        $forms
          return core::Fail("object " + std::string(value.TypeName()) + " cannot load " + core::Quote("$name"));
        }
        """, name=name, provides=provides, forms=indent([s for t in tables for s in load_form(name, t)]))


def load_form(name: str, t: Table) -> list[str]:
    """The load of one table's record reference or record list found in an Any."""
    return cpp("""
        if (auto* const* record = value.Get<${Record}*>()) return Load${name}(*record, ctx, exec, mods);
        if (const auto* list = value.Get<$Slice>()) {
          $Slice records = *list;
          return records.Load${name}(ctx, exec, mods);
        }
        """, Record=t.record, Slice=t.slice, name=name).split("\n")[:-1]


# ------------------------------------------------------------ package.h/.cpp

THEN_LOADERS_AFTER = "auth_user_user_permissions"


def then_loaders_slot(tables: list[Table]) -> int:
    """How many table views are built before the then-loader registry.

    The package starts up in one fixed order, which its users may observe (what
    exists while a registry is being built): the table views in byte order of
    their names, with the then-loader registry built between two of them, right
    after the view of auth_user_user_permissions, and the other registries
    after the last view. The then-loaders read no table view (they only name
    load interfaces), so the slot is safe wherever the views around it fall; a
    table added to the schema takes its place among the views by name, and the
    registry stays after auth_user_user_permissions. A schema without that
    table (a small one, such as the golden test's) has the registry right
    after its last view, so that every schema yields the same package members.
    """
    names = [t.name for t in tables]
    return names.index(THEN_LOADERS_AFTER) + 1 if THEN_LOADERS_AFTER in names else len(names)


def gen_package_h(tables: list[Table]) -> str:
    rt = [t for t in tables if t.rels]
    return blocks(
        HEADER,
        cpp("""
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

            $tables
            """, tables=[f'#include "database/tessel/models/{t.name}.h"' for t in tables]),
        cpp("""
            // Compiled in each table's own unit.
            $lines
            """, lines=[s for t in tables for s in instances(t, "extern ")]),
        "namespace models {\n",
        cpp("""
            // Compiled in each table's own unit.
            $lines
            """, lines=[s for t in tables for s in where_instances(t, "extern ")] +
                       [s for t in rt for s in join_set_instances(t, "extern ")]),
        registry_types(tables, rt),
        cpp("""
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
            """),
        package_struct(tables),
        cpp("""
            // The package values, built on the first call. While they are being built
            // it returns the values built so far, so that later registries can read the
            // table views before them.
            Package& package();
            """),
        cpp("""
            template <class Q>
            filterRegistry<Q> Where() {
              const Package& p = package();
              return {
            $wheres
              };
            }
            """, wheres=[f"      build{t.record}Where<Q>(p.{t.plural}.Columns)," for t in tables]),
        cpp("""
            template <class Q>
            joins<Q> getJoins() {
              const Package& p = package();
              return {
            $joins
              };
            }
            """, joins=[f"      buildJoinSet<{t.lower}Joins<Q>>(p.{t.plural}.Columns, build{t.record}Joins<Q>),"
                        for t in rt]),
        package_names(tables),
        "}  // namespace models\n")


def registry_types(tables: list[Table], rt: list[Table]) -> str:
    return cpp("""
        // One filter builder a table, for one kind of query.
        template <class Q>
        struct filterRegistry {
        $filters
        };

        // The join records of every table with relationships, for one query kind.
        template <class Q>
        struct joins {
        $joins
        };

        // The then-loaders of every table with relationships.
        struct thenLoaders {
        $then_loaders
        };

        // The preloader factories of every table with relationships.
        struct preloaders {
        $preloaders
        };
        """, filters=[f"  {t.lower}Where<Q> {t.plural};" for t in tables],
        joins=[f"  joinSet<{t.lower}Joins<Q>> {t.plural};" for t in rt],
        then_loaders=[f"  {t.lower}ThenLoader {t.record};" for t in rt],
        preloaders=[f"  {t.lower}Preloader {t.record};" for t in rt])


def package_struct(tables: list[Table]) -> str:
    views = [f"  sql::View<{t.desc}> {t.plural};" for t in tables]
    views.insert(then_loaders_slot(tables), "  thenLoaders ThenLoaderRegistry;")
    return cpp("""
        struct Package {
          Package();
          Package(const Package&) = delete;
          Package& operator=(const Package&) = delete;

          // Members are built in declaration order, which is the start-up order:
          // the table views in byte order of the table names, then the registries.
        $views
          joins<sql::SelectQuery> SelectJoinRegistry;
          joins<sql::UpdateQuery> UpdateJoinRegistry;
          joins<sql::DeleteQuery> DeleteJoinRegistry;
          preloaders PreloaderRegistry;
          filterRegistry<sql::SelectQuery> SelectFilterRegistry;
          filterRegistry<sql::UpdateQuery> UpdateFilterRegistry;
          filterRegistry<sql::DeleteQuery> DeleteFilterRegistry;
          filterRegistry<sql::ConflictClause> ConflictFilterRegistry;
        };
        """, views=views)


def package_names(tables: list[Table]) -> str:
    registries = ("ThenLoaderRegistry", "SelectJoinRegistry", "UpdateJoinRegistry", "DeleteJoinRegistry",
                  "PreloaderRegistry", "SelectFilterRegistry", "UpdateFilterRegistry", "DeleteFilterRegistry",
                  "ConflictFilterRegistry")
    return cpp("""
        // The package values under their own names.
        $views
        $registries
        """, views=[f"inline sql::View<{t.desc}>& {t.plural} = package().{t.plural};" for t in tables],
        registries=[f"inline const auto& {reg} = package().{reg};" for reg in registries])


def gen_package_cpp(tables: list[Table]) -> str:
    rt = [t for t in tables if t.rels]
    return blocks(
        HEADER,
        '#include "database/tessel/models/package.h"\n',
        "namespace models {\n",
        package_constructor(tables),
        cpp("""
            // The description of each table finds its view here.
            $views
            """, views=[f"sql::View<{t.desc}>& {t.desc}::View() {{ return package().{t.plural}; }}" for t in tables]),
        cpp("""
            thenLoaders getThenLoaders() {
              return {
            $then_loaders
              };
            }

            preloaders getPreloaders() {
              return {
            $preloaders
              };
            }
            """, then_loaders=[f"      build{t.record}ThenLoader()," for t in rt],
            preloaders=[f"      build{t.record}Preloader()," for t in rt]),
        cpp("""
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
            """),
        "}  // namespace models\n")


def package_constructor(tables: list[Table]) -> str:
    """The start-up order, member by member (see package_struct)."""
    inits = []
    for t in tables:
        keys = ", ".join("{" + ", ".join(f'"{k}"' for k in key) + "}" for key in t.unique)
        inits.append(f'{t.plural}("{t.name}", {{{keys}}}, build{t.record}Columns("{t.name}"))')
    inits.insert(then_loaders_slot(tables), "ThenLoaderRegistry(getThenLoaders())")
    inits += [f"{reg}JoinRegistry(getJoins<sql::{reg}Query>())" for reg in ("Select", "Update", "Delete")]
    inits.append("PreloaderRegistry(getPreloaders())")
    inits += [f"{reg}FilterRegistry(Where<sql::{q}>())" for reg, q in (
        ("Select", "SelectQuery"), ("Update", "UpdateQuery"), ("Delete", "DeleteQuery"),
        ("Conflict", "ConflictClause"))]
    return cpp("""
        Package::Package()
            : $inits {}
        """, inits=",\n      ".join(inits))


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


def outputs(tables: list[Table]) -> dict[str, str]:
    """Every file written, by its path under OUT_DIR."""
    models = "database/tessel/models/"
    files = {models + "fwd.h": gen_fwd(tables)}
    for t in tables:
        files[models + f"{t.name}.h"] = gen_table_h(t)
        files[models + f"{t.name}.cpp"] = gen_table_cpp(t)
        for n, rels in enumerate(relationship_units(t), 1):
            files[models + f"{t.name}-relationships-{n}.cpp"] = gen_relationship_unit(t, rels)
    files[models + "load_interfaces.h"], files[models + "load_interfaces.cpp"] = gen_load_interfaces(tables)
    files[models + "package.h"] = gen_package_h(tables)
    files[models + "package.cpp"] = gen_package_cpp(tables)
    files["schema.sql"] = gen_sql(tables)
    return files


def main(argv: list[str]) -> int:
    listing = len(argv) == 3 and argv[1] == "--list"
    if len(argv) != 3:
        print("usage: gen_models.py SCHEMA_DIR OUT_DIR\n"
              "       gen_models.py --list SCHEMA_DIR    (the files it would write, one a line)", file=sys.stderr)
        return 2
    schema_dir = argv[2] if listing else argv[1]
    try:
        tables = load(schema_dir)
        check(tables)
    except (SchemaError, KeyError) as e:
        print(f"gen_models: schema refused: {e}", file=sys.stderr)
        return 1
    files = outputs(tables)
    if listing:
        print("\n".join(files))
        return 0
    for name, text in files.items():
        path = os.path.join(argv[2], name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write(path, text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
