#!/usr/bin/env python3
"""The generator refuses inconsistent schema data, writes exactly the
committed golden files for a small schema, and the schema holds the storage
database as it is: 44 tables, 264 columns, 88 relationships.

When a change to the generator changes its output on purpose, regenerate the
golden files and review their diff with the change:

    python3 tools/gen_models.py tools/testdata/schema tools/testdata/golden
"""

import copy
import difflib
import filecmp
import os
import re
import sys
import tempfile
import tomllib
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_models  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "..", "database", "tessel", "schema")
GOLDEN_SCHEMA = os.path.join(HERE, "testdata", "schema")
GOLDEN = os.path.join(HERE, "testdata", "golden")
REGENERATE = "python3 tools/gen_models.py tools/testdata/schema tools/testdata/golden"


def toml_value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, str):
        return '"' + v.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{k} = {toml_value(x)}" for k, x in v.items()) + " }"
    raise TypeError(v)


def write_schema(directory, tables):
    for t in tables:
        with open(os.path.join(directory, t["table"] + ".toml"), "w") as f:
            for k, v in t.items():
                f.write(f"{k} = {toml_value(v)}\n")


def base():
    """Two tables and one foreign key, both ends."""
    parent = {
        "table": "a_parent", "record": "AParent", "lower": "aParent", "plural": "AParents",
        "unique": [["id"], ["uuid"]],
        "columns": [{"name": "id", "field": "ID", "type": "int32", "pk": True, "auto": True},
                    {"name": "uuid", "field": "UUID", "type": "string"}],
        "relationships": [{"name": "ParentBChildren", "kind": "many", "own": "uuid", "table": "b_child",
                           "column": "parent_id", "inverse": "ParentAParent"}],
    }
    child = {
        "table": "b_child", "record": "BChild", "lower": "bChild", "plural": "BChildren",
        "unique": [["id"]],
        "columns": [{"name": "id", "field": "ID", "type": "int32", "pk": True, "auto": True},
                    {"name": "parent_id", "field": "ParentID", "type": "string", "null": True}],
        "relationships": [{"name": "ParentAParent", "kind": "one", "own": "parent_id", "table": "a_parent",
                           "column": "uuid", "inverse": "ParentBChildren"}],
    }
    return [parent, child]


class Refusals(unittest.TestCase):
    def refused(self, tables, fragment):
        with tempfile.TemporaryDirectory() as d:
            write_schema(d, tables)
            with self.assertRaises(gen_models.SchemaError) as e:
                gen_models.check(gen_models.load(d))
            self.assertIn(fragment, str(e.exception))

    def test_consistent_data_passes_and_writes(self):
        with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as out:
            write_schema(d, base())
            self.assertEqual(gen_models.main(["gen", d, out]), 0)
            sql = open(os.path.join(out, "schema.sql")).read()
            self.assertIn("FOREIGN KEY (`parent_id`) REFERENCES `a_parent` (`uuid`)", sql)
            self.assertEqual(sql.count("FOREIGN KEY"), 1)

    def test_cases(self):
        cases = []

        t = base(); t[1]["relationships"][0]["inverse"] = "Nope"
        cases.append((t, "inverse b_child.ParentAParent does not point back"))
        t = base(); t[0]["relationships"][0]["inverse"] = "Other"
        cases.append((t, "inverse b_child.Other does not exist"))
        t = base(); t[1]["columns"][1]["type"] = "int32"
        cases.append((t, "key types differ"))
        t = base(); t[0]["relationships"][0]["kind"] = "one"
        cases.append((t, "kind must be 'many'"))
        t = base(); t[1]["relationships"][0]["table"] = "c_missing"
        cases.append((t, "related table 'c_missing' does not exist"))
        t = base(); t[1]["relationships"][0]["own"] = "nope_id"
        cases.append((t, "own column 'nope_id' does not exist"))
        t = base(); t[0]["columns"][1]["type"] = "text"
        cases.append((t, "unknown type 'text'"))
        t = base(); t[0]["unique"] = [["uuid"]]
        cases.append((t, "first unique key must be the primary key"))
        t = base(); t[0]["unique"].append(["missing"])
        cases.append((t, "names no column 'missing'"))
        t = base(); t[1]["plural"] = "AParents"
        cases.append((t, "plural used by more than one table"))
        t = base(); t[1]["columns"].append(copy.deepcopy(t[1]["columns"][1]))
        cases.append((t, "column named more than once"))
        t = base(); t[1]["lower"] = "bchild"
        cases.append((t, "does not match record"))
        t = base(); t[0]["columns"][1]["name"] = "code"; t[0]["unique"][1] = ["code"]
        t[0]["relationships"][0]["own"] = "code"; t[1]["relationships"][0]["column"] = "code"
        cases.append((t, "neither end refers to the other's id or uuid"))
        for tables, fragment in cases:
            with self.subTest(fragment=fragment):
                self.refused(tables, fragment)


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)


class Golden(unittest.TestCase):
    """Three tables (testdata/schema): to-one and to-many relationships over a
    string and an integer key, nullable keys, a relationship of a table with
    itself, and a table without relationships."""

    def test_output_is_the_committed_golden_files(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(gen_models.main(["gen", GOLDEN_SCHEMA, out]), 0)
            self.assertEqual(files_under(out), files_under(GOLDEN), f"files written differ; to accept: {REGENERATE}")
            for name in files_under(GOLDEN):
                if filecmp.cmp(os.path.join(out, name), os.path.join(GOLDEN, name), shallow=False):
                    continue
                with open(os.path.join(GOLDEN, name)) as want, open(os.path.join(out, name)) as got:
                    diff = "".join(difflib.unified_diff(want.readlines(), got.readlines(),
                                                        "golden/" + name, "written/" + name))
                self.fail(f"{name} differs from its golden file; to accept: {REGENERATE}\n{diff}")


def start_up_order(tables):
    """The members of the package in the order its constructor builds them."""
    cpp = gen_models.gen_package_cpp(tables)
    inits = cpp[cpp.index("Package::Package()"):cpp.index("{}")]
    return re.findall(r"^\s*:?\s*(\w+)\(", inits, re.M)


class StartUpOrder(unittest.TestCase):
    def test_then_loaders_have_a_slot_in_every_schema(self):
        storage = gen_models.load(SCHEMA)
        views = [t.plural for t in storage]
        after = views.index("AuthUserUserPermissions") + 1
        registries = ["SelectJoinRegistry", "UpdateJoinRegistry", "DeleteJoinRegistry", "PreloaderRegistry",
                      "SelectFilterRegistry", "UpdateFilterRegistry", "DeleteFilterRegistry",
                      "ConflictFilterRegistry"]
        cases = [
            # The storage database: right after auth_user_user_permissions,
            # with the views of later names after it.
            ("storage", storage, views[:after] + ["ThenLoaderRegistry"] + views[after:] + registries),
            # Without that table: right after the last view.
            ("small", gen_models.load(GOLDEN_SCHEMA), ["AOwners", "BItems", "CSettings", "ThenLoaderRegistry"] + registries),
        ]
        for name, tables, want in cases:
            with self.subTest(schema=name):
                self.assertEqual(start_up_order(tables), want)


class StorageDatabase(unittest.TestCase):
    # These figures are the storage database's schema as it is deployed, not
    # properties of the generator: the schema files must describe exactly
    # that database, and a file lost, doubled or half-edited shows here.
    # Adding or changing a table of the real database means updating them in
    # the same change, on purpose.
    def test_the_schema_as_stated(self):
        tables = gen_models.load(SCHEMA)
        gen_models.check(tables)
        rels = [r for t in tables for r in t.rels]
        columns = [c for t in tables for c in t.columns]
        self.assertEqual(len(tables), 44)
        self.assertEqual(len(columns), 264)
        self.assertEqual(sum(c.null for c in columns), 42)
        self.assertEqual(len(rels), 88)
        self.assertEqual(sum(not r.many for r in rels), 61)
        self.assertEqual(len({r.name for r in rels}), 62)
        self.assertEqual(sum(gen_models.is_referencing(r) for r in rels), 44)
        self.assertEqual(sum(1 for t in tables if t.rels), 37)
        self.assertEqual([t.name for t in tables], sorted(t.name for t in tables))
        session = next(t for t in tables if t.name == "django_session")
        self.assertEqual(session.unique, [["session_key"]])
        self.assertFalse(any(c.auto for c in session.columns))


if __name__ == "__main__":
    unittest.main()
