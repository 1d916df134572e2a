#!/usr/bin/env python3
"""The C library as the program reads it: enough functions and categories, none empty, names
unique, every record complete (declaration first, "相关函数：" last, naming functions of this
library), and every name really declared by the header given as its unit: a function whose address
can be taken, or, for a record marked "macro", a macro the header defines. A record marked
"feature" names the feature-test macro its header needs (the example defines it itself).

usage: test_clib.py SOURCE_DIR   (LEXORIN_LIB names the lexorin-lib tool)"""
import collections
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("LEXORIN_LIB", "lexorin-lib")
SRC = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "data", "clib")
RELATED = "相关函数："


def tool(*args):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True, check=True)
    return r.stdout.splitlines()


def source_records():
    """name -> the record as the source file gives it (with its "posix", "macro", "feature")."""
    recs = {}
    for f in sorted(os.listdir(SRC)):
        if f.endswith(".json"):
            with open(os.path.join(SRC, f), encoding="utf-8") as fh:
                recs.update((fn["name"], fn) for fn in json.load(fh)["functions"])
    return recs


class CLibrary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        lib = os.path.join(cls.tmp.name, "clib.lib")
        subprocess.run([TOOL, "build", SRC, lib], capture_output=True, text=True, check=True)
        cls.rows = [json.loads(l) for l in tool("dump", lib)]
        cls.cats = tool("categories", lib)
        cls.names = {r["name"] for r in cls.rows}
        cls.source = source_records()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_size_and_categories(self):
        self.assertGreaterEqual(len(self.rows), 450)
        self.assertGreaterEqual(len(self.cats), 10)
        self.assertEqual(len(self.cats), len(set(self.cats)))
        used = collections.Counter(r["category"] for r in self.rows)
        self.assertEqual(set(used) - set(self.cats), set(), "functions filed under no listed category")
        self.assertEqual([c for c in self.cats if not used[c]], [], "empty categories")

    def test_names_unique(self):
        dup = [n for n, k in collections.Counter(r["name"] for r in self.rows).items() if k > 1]
        self.assertEqual(dup, [])

    def test_records_complete(self):
        for r in self.rows:
            name = r["name"]
            for key in ("name", "unit", "category", "description", "example"):
                self.assertTrue(r[key].strip(), f"{name}: empty {key}")
            desc = r["description"].strip().splitlines()
            # the prototype as the header declares it comes first; a macro may be shown as its
            # #define when it takes no arguments
            if self.source[name].get("macro") and desc[0].startswith("#define "):
                self.assertRegex(desc[0], r"^#define " + re.escape(name) + r"\b", name)
            else:
                self.assertRegex(desc[0], r"\b" + re.escape(name) + r"\s*\(.*\)\s*;$", name)
            feature = self.source[name].get("feature")
            if feature:
                self.assertIn(f"#define {feature}\n", r["example"], f"{name}: example lacks #define {feature}")
            for word in ("参数", "返回值", "注意"):
                self.assertIn(word, r["description"], f"{name}: says nothing under {word}")
            self.assertTrue(desc[-1].startswith(RELATED), f"{name}: last line is not {RELATED}")
            self.assertIn(f"#include <{r['unit']}>", r["example"], f"{name}: example lacks its header")
            self.assertRegex(r["example"], r"\bint main\s*\(", name)
            self.assertRegex(r["example"], r"\b" + re.escape(name) + r"\b", f"{name}: example never uses it")

    def test_related_names_exist(self):
        problems = []
        for r in self.rows:
            line = r["description"].strip().splitlines()[-1][len(RELATED):]
            related = [n.strip() for n in re.split(r"[,，、]", line) if n.strip()]
            if not 2 <= len(related) <= 6:
                problems.append(f"{r['name']}: {len(related)} related names")
            if r["name"] in related:
                problems.append(f"{r['name']}: names itself")
            missing = [n for n in related if n not in self.names]
            if missing:
                problems.append(f"{r['name']}: not in the library: {', '.join(missing)}")
        self.assertEqual(problems, [])

    def test_declared_by_header(self):
        # one translation unit per header and standard level takes the address of each function
        # and asks the preprocessor for each macro: a name that is a macro only (unless marked as
        # one), lives in another header, or needs POSIX or a feature macro fails to compile
        groups = collections.defaultdict(list)
        for r in self.rows:
            src = self.source[r["name"]]
            groups[(r["unit"], bool(src.get("posix")), src.get("feature", ""))].append(r["name"])
        bad = []
        for (unit, posix, feature), names in sorted(groups.items()):
            src = os.path.join(self.tmp.name, "decl.c")
            with open(src, "w", encoding="utf-8") as fh:
                if feature:
                    fh.write(f"#define {feature}\n")
                fh.write(f"#include <{unit}>\n")
                for n in names:
                    if self.source[n].get("macro"):
                        fh.write(f"#ifndef {n}\n#error {n} is no macro of <{unit}>\n#endif\n")
                fh.write("void take(const volatile void *p);\nvoid probe(void)\n{\n")
                for n in names:
                    if not self.source[n].get("macro"):
                        fh.write(f"    take((const volatile void *)&{n});\n")
                fh.write("}\n")
            flags = ["-std=c11", "-Wall", "-Wextra", "-Werror", "-fsyntax-only"]
            if posix:
                flags.append("-D_POSIX_C_SOURCE=200809L")
            c = subprocess.run(["gcc", *flags, src], capture_output=True, text=True)
            if c.returncode:
                bad.append(f"<{unit}>{' (POSIX)' if posix else ''}{' ' + feature if feature else ''}:\n{c.stderr}")
        self.assertEqual(bad, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
