#!/usr/bin/env python3
"""scripts/check-layers reports a header of the object server that no area owns: one
planted in the flat include/mis, and one under mis/ outside every area's folder; a header
beside its area's code passes. Runs on a small tree in a temporary folder."""
import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("check_layers", os.path.join(HERE, "check-layers"))
spec = importlib.util.spec_from_loader("check_layers", loader)
check_layers = importlib.util.module_from_spec(spec)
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


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=1))
