#!/usr/bin/env python3
"""scripts/check-settings counts a name as a setting where non-test code quotes it (not in
a comment, not in test code), and reports it until the reference names it in backquotes;
then the tree's own reference is checked as check-settings checks it. Runs on sources held
in memory."""
import importlib.machinery
import importlib.util
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("check_settings", os.path.join(HERE, "check-settings"))
spec = importlib.util.spec_from_loader("check_settings", loader)
settings = importlib.util.module_from_spec(spec)
# Loaded from the checkout: no compiled copy is left beside the script.
sys.dont_write_bytecode = True
loader.exec_module(settings)


class Scan(unittest.TestCase):
    def test_which_quoted_names_are_settings(self):
        # (file, text, the settings it reads)
        cases = [
            ("a/read.cpp", 'const char* v = std::getenv("VX_READ_ME");', {"VX_READ_ME"}),
            ("a/table.h", '{"VX_IN_TABLE", "5555"}, cfg.fetch("VX_FROM_FILE", nullptr)',
             {"VX_IN_TABLE", "VX_FROM_FILE"}),
            ("java/A.java", 'System.getenv("VX_JAVA_SIDE")', {"VX_JAVA_SIDE"}),
            ("a/comment.cpp", '// getenv("VX_LINE_COMMENT")\n/* "VX_BLOCK_COMMENT" */ int x;', set()),
            ("a/in_text.cpp", 'puts("set VX_INSIDE_TEXT first");', set()),
            ("a/unquoted.cpp", "#define VX_MACRO 1\nint VX_NAME = 2;", set()),
            ("a/slashes.cpp", 'f("http://x"); g("VX_AFTER_URL");', {"VX_AFTER_URL"}),
            ("a/x_test.cpp", 'setenv("VX_TEST_ONLY", "1", 1);', set()),
            ("a/testing/support.h", 'getenv("VX_SUPPORT_ONLY")', set()),
            ("a/x_fuzz.cpp", 'getenv("VX_FUZZ_ONLY")', set()),
            ("bench/b.cpp", 'getenv("VX_BENCH_ONLY")', set()),
            ("a/script.sh", 'echo "VX_SHELL_ONLY"', set()),
        ]
        for path, text, want in cases:
            with self.subTest(path=path):
                self.assertEqual(set(settings.settings_read([(path, text)])), want)

    def test_a_name_without_backquotes_in_the_reference_is_missing(self):
        sources = [("a/one.cpp", 'getenv("VX_ONE"); getenv("VX_TWO");'), ("b/two.cpp", 'getenv("VX_TWO")')]
        reference = "| `VX_ONE` | 1 | a | b |\nVX_TWO is mentioned without backquotes.\n"
        self.assertEqual(settings.missing(sources, reference), [("VX_TWO", ["a/one.cpp", "b/two.cpp"])])
        self.assertEqual(settings.missing(sources, reference + "- `VX_TWO`: not a setting\n"), [])


class Tree(unittest.TestCase):
    def test_the_reference_names_every_setting_the_tree_reads(self):
        with open(os.path.join(settings.TOP, settings.REFERENCE), encoding="utf-8") as f:
            reference = f.read()
        found = settings.settings_read(settings.tree_sources(settings.TOP))
        # The scan finds the settings the platform is known to read.
        self.assertTrue({"VX_RUNTIME", "VX_MIS_PORT", "VX_MPA_ALLOWED_PEERS"} <= set(found))
        self.assertEqual(settings.missing(settings.tree_sources(settings.TOP), reference), [])


if __name__ == "__main__":
    unittest.main()
