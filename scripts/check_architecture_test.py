#!/usr/bin/env python3
"""scripts/check-architecture counts a name as present only where the tree defines it:
out of line, inside its class, or with an initializer list; a call, a declaration, a
mention in a comment or string, or a definition in another file than the one named is
reported. Runs on sources held in memory."""
import importlib.machinery
import importlib.util
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
loader = importlib.machinery.SourceFileLoader("check_architecture",
                                              os.path.join(HERE, "check-architecture"))
spec = importlib.util.spec_from_loader("check_architecture", loader)
arch = importlib.util.module_from_spec(spec)
# Loaded from the checkout: no compiled copy is left beside the script.
sys.dont_write_bytecode = True
loader.exec_module(arch)

FILES = {
    "a/out_of_line.cpp": "bool Walker::walk(int n) const {\n    return n > 0;\n}\n"
                         "Walker::Walker(int n)\n    : n_(n) {}\n"
                         "static int hop(Walker& w) { return w.walk(1); }\n",
    "a/in_class.h": "class Inline {\n  public:\n    int size() const noexcept { return 1; }\n"
                    "    void later(int);\n};\n",
    "a/calls.cpp": "void f() {\n    Walker::walk(3);\n    if (Calls::only(1)) {\n    }\n}\n"
                   "void Declared::only(int);\n"
                   "// Comment::named() { is no body }\nconst char* s = \"Quoted::name() {}\";\n",
}


def read(path):
    return arch.strip_comments(FILES[path]) if path in FILES else None


def sources():
    return (arch.strip_comments(s) for s in FILES.values())


class Definitions(unittest.TestCase):
    def test_table(self):
        cases = [  # (what ARCHITECTURE.md writes, missing or not)
            ("`a/out_of_line.cpp:Walker::walk`", False),
            ("`a/out_of_line.cpp:hop`", False),
            ("`a/out_of_line.cpp:Walker::Walker`", False),
            ("`a/in_class.h:Inline::size`", False),
            ("`Walker::walk`", False),
            ("`Inline::size`", False),
            ("`a/calls.cpp:Walker::walk`", True),      # called there, defined elsewhere
            ("`a/calls.cpp:f`", False),
            ("`a/missing.cpp:f`", True),
            ("`Calls::only`", True),                   # a call in a condition
            ("`Declared::only`", True),                # a declaration
            ("`Inline::later`", True),                 # declared in its class only
            ("`Comment::named`", True),
            ("`Quoted::name`", True),
        ]
        for text, missing in cases:
            with self.subTest(text=text):
                # A file:function reference keeps the check from reporting "names none".
                _, _, found = arch.check("`a/out_of_line.cpp:hop` " + text, read, sources)
                self.assertEqual(bool(found), missing, found)


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=1))
