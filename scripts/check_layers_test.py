#!/usr/bin/env python3
"""scripts/check-layers reports a header of the object server that no area owns: one
planted in the flat include/mis, and one under mis/ outside every area's folder; a header
beside its area's code passes; and a class that the libraries of two areas define, while
a class in a namespace of its own, one class whose members two areas each define once, and
a static library linked into a user's library pass; the top folders are floors whose
uses run one way, and each is declared.
Runs on a small tree in a temporary folder (the libraries compiled there)."""
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("check_layers", os.path.join(HERE, "check-layers"))
spec = importlib.util.spec_from_loader("check_layers", loader)
check_layers = importlib.util.module_from_spec(spec)
# Loaded from the checkout: no compiled copy is left beside the script.
sys.dont_write_bytecode = True
loader.exec_module(check_layers)


class UnownedHeaders(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.areas = {"mis/a": {"dir": os.path.join(self.root, "mis", "a")},
                      "mis/a/b": {"dir": os.path.join(self.root, "mis", "a", "b")}}

    def tearDown(self):
        self.tmp.cleanup()

    def plant(self, rel):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("#pragma once\n")

    def test_headers_beside_their_area_pass(self):
        for rel in ("mis/a/include/mis/Owned.h", "mis/a/src/private.h",
                    "mis/a/b/include/mis/Nested.h", "mis/a/src/owned.cpp"):
            self.plant(rel)
        self.assertEqual(check_layers.unowned_headers(self.areas, self.root), [])

    def test_planted_headers_fail(self):
        cases = [("include/mis/Planted.h", "include/mis/Planted.h: owned by no area"),
                 ("mis/include/mis/Loose.h", "mis/include/mis/Loose.h: owned by no area"),
                 ("mis/c/include/mis/Other.h", "mis/c/include/mis/Other.h: owned by no area")]
        self.plant("mis/a/include/mis/Owned.h")
        for rel, _ in cases:
            self.plant(rel)
        found = check_layers.unowned_headers(self.areas, self.root)
        self.assertEqual(len(found), len(cases), found)
        for (rel, text), line in zip(sorted(cases), sorted(found)):
            with self.subTest(header=rel):
                self.assertTrue(line.startswith(text), line)


class ClassesInTwoLibraries(unittest.TestCase):
    """Compiles one small static library per area and runs the check on them."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def library(self, name, source):
        src = os.path.join(self.tmp.name, name + ".cpp")
        obj, lib = src[:-4] + ".o", os.path.join(self.tmp.name, "lib" + name + ".a")
        with open(src, "w") as f:
            f.write(source)
        subprocess.run([os.environ.get("CXX", "c++"), "-c", "-o", obj, src], check=True)
        subprocess.run(["ar", "rcs", lib, obj], check=True)
        return lib

    @unittest.skipUnless(shutil.which(os.environ.get("CXX", "c++")) and shutil.which("ar"),
                         "no compiler")
    def test_a_class_in_two_areas_fails(self):
        twice = "class Planted { public: Planted(); int f(); int n = 0; };\n" \
                "Planted::Planted() {} int Planted::f() { return n; }\n"
        spaced = "namespace mine { class Planted { public: Planted(); double d; };\n" \
                 "Planted::Planted() : d(0) {} }\n"
        plain = "int helper(int x) { return x; }\n"
        split_a = "class Split { public: Split(); int f(); };\nSplit::Split() {}\n"
        split_b = "class Split { public: Split(); int f(); };\nint Split::f() { return 1; }\n"
        cases = [  # (the libraries of area a, of area b, the lines the check prints)
            ("twice", twice, twice, ["class Planted is defined in two libraries"]),
            ("namespaced", twice, spaced, []),
            ("functions only", plain, plain, []),
            ("one class over two areas", split_a, split_b, []),
        ]
        for name, a, b, want in cases:
            with self.subTest(case=name):
                areas = {"x/a": {"files": [self.library(name.replace(" ", "_") + "_a", a)]},
                         "x/b": {"files": [self.library(name.replace(" ", "_") + "_b", b)]}}
                found = check_layers.classes_in_two_areas(
                    check_layers.library_definitions(areas))
                self.assertEqual(len(found), len(want), found)
                for line, text in zip(found, want):
                    self.assertTrue(line.startswith(text), line)
        # The static library of an area the other uses is linked into the other's.
        areas = {"x/a": {"files": [self.library("used", twice)]},
                 "x/b": {"files": [self.library("user", twice)]}}
        self.assertEqual(check_layers.classes_in_two_areas(
            check_layers.library_definitions(areas), {"x/b": {"x/a"}}), [])


class TopFolderOrder(unittest.TestCase):
    """The top folders as floors: uses run down, a declared upward use passes while it is
    used, and a folder of no floor fails."""
    ORDER = ["low", "mid", "high"]
    NOT_LAYERED = {"docs": "documents"}
    UPWARD = {("low/x", "mid/y"): "kept for now"}

    def test_cases(self):
        base = {"low/x": set(), "mid/y": {"low/x"}, "high/z": {"mid/y", "low/x"}}
        cases = [
            # (what, changed uses of areas, top folders, expected starts of lines)
            ("downward uses pass", {}, ["low", "mid", "high", "docs"], []),
            ("a use up the floors fails", {"mid/y": {"high/z"}}, ["low", "mid", "high"],
             ["mid/y uses high/z: high/ is a floor above mid/"]),
            ("a declared upward use passes", {"low/x": {"mid/y"}}, ["low", "mid", "high"], []),
            ("a top folder of no floor fails", {}, ["low", "mid", "high", "stray"],
             ["stray/: a top folder of no declared floor"]),
            ("an area in an undeclared folder fails", {"odd/w": {"low/x"}},
             ["low", "mid", "high"], ["odd/w: an area in odd/"]),
        ]
        for what, changed, tops, expected in cases:
            with self.subTest(what):
                areas = {a: {"uses": set(u)} for a, u in {**base, **changed}.items()}
                # The declared upward use is in every case but the one that uses it.
                stale = "low/x uses mid/y: declared as running upward but no longer used"
                want = expected + ([] if "mid/y" in areas["low/x"]["uses"] else [stale])
                found = check_layers.top_folder_order(areas, tops, self.ORDER,
                                                      self.NOT_LAYERED, self.UPWARD)
                self.assertEqual(len(found), len(want), found)
                for text, line in zip(sorted(want), sorted(found)):
                    self.assertTrue(line.startswith(text), line)


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=1))
