#!/usr/bin/env python3
"""The shipped Delphi library as the program reads it: enough functions and categories, every
category used, every function filed under a listed category, names unique, every description
opening with its declaration and closing with related functions that exist, laid out as
declarations, summary, 参数, 返回值, 注意 and related functions, every example followed by the
output it was checked against."""
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_examples import load, lines  # noqa: E402

TOOL = os.environ["LEXORIN_LIB"]
LIB = os.environ["FUNLIB"]
SOURCE = os.environ.get("FUNLIB_SOURCE",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "funlib"))
DECLARATION = re.compile(r"^(class )?(function|procedure|constructor|property|type|var) \S")
RELATED = "相关函数："
SECTIONS = ("参数：", "返回值：", "注意：")
DECLARATION_LINE = re.compile(r"^(class )?(function|procedure|constructor|destructor|property|type|var) \S")


def tool(*args):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True, check=True)
    return r.stdout.splitlines()


class ShippedLibrary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rows = [json.loads(l) for l in tool("dump", LIB)]
        cls.cats = tool("categories", LIB)

    def test_size(self):
        self.assertGreaterEqual(len(self.rows), 800)
        self.assertGreaterEqual(len(self.cats), 12)

    def test_categories(self):
        self.assertEqual(len(self.cats), len(set(self.cats)))
        used = {r["category"] for r in self.rows}
        self.assertEqual(used - set(self.cats), set(), "functions filed under no listed category")
        self.assertEqual(set(self.cats) - used, set(), "empty categories")

    def test_records_complete(self):
        for r in self.rows:
            for key in ("name", "unit", "description", "example"):
                self.assertTrue(r[key].strip(), f"{r['name']}: empty {key}")
            self.assertIn("{$mode delphi}", r["example"], r["name"])

    def test_names_unique(self):
        # a lookup by name takes the first row, so a second record of a name is never reached
        seen = {}
        for r in self.rows:
            other = seen.get(r["name"].lower())
            self.assertIsNone(other, f"{r['name']} repeats {other}")
            seen[r["name"].lower()] = r["name"]

    def test_description_shape(self):
        names = {r["name"] for r in self.rows}
        for r in self.rows:
            text = r["description"]
            first = text.splitlines()[0]
            self.assertRegex(first, DECLARATION, f"{r['name']}: does not open with its declaration")
            self.assertIn(r["name"].split(".")[-1].lower(), text.split("\n\n")[0].lower(),
                          f"{r['name']}: the declaration names something else")
            last = text.splitlines()[-1]
            self.assertTrue(last.startswith(RELATED), f"{r['name']}: no closing line {RELATED}")
            related = [n.strip() for n in re.split(r"[、，,]", last[len(RELATED):]) if n.strip()]
            self.assertTrue(2 <= len(related) <= 6, f"{r['name']}: {len(related)} related functions")
            self.assertEqual(len(related), len(set(related)), f"{r['name']}: a related function twice")
            self.assertNotIn(r["name"], related, f"{r['name']}: names itself as related")
            missing = [n for n in related if n not in names]
            self.assertEqual(missing, [], f"{r['name']}: related functions not in the library")

    def test_sections(self):
        # declaration lines, one summary line, then one line each for 参数, 返回值 and 注意, related last
        for r in self.rows:
            lines = r["description"].split("\n")
            n = len(lines)
            self.assertGreaterEqual(n, 6, f"{r['name']}: too few lines for the sections")
            self.assertEqual([lines[n - 4 + i][:len(s)] for i, s in enumerate(SECTIONS)], list(SECTIONS),
                             f"{r['name']}: 参数, 返回值, 注意 are not the three lines before {RELATED}")
            for i, s in enumerate(SECTIONS):
                self.assertTrue(lines[n - 4 + i][len(s):].strip(), f"{r['name']}: empty {s}")
            self.assertTrue(all(DECLARATION_LINE.match(l) for l in lines[:n - 5]),
                            f"{r['name']}: a line before the summary is not a declaration")
            self.assertNotRegex(lines[n - 5], DECLARATION_LINE, f"{r['name']}: no summary line")

    def test_examples_show_their_output(self):
        built = {r["name"]: r["example"] for r in self.rows}
        for _, fn in load(SOURCE):
            out = lines(fn.get("output", "")).rstrip("\n")
            self.assertTrue(out.strip(), f"{fn['name']}: no recorded output")
            if "{" in out or "}" in out:  # a brace would end the block comment early
                block = "// 输出：\n" + "\n".join("// " + l for l in out.split("\n"))
            else:
                block = "{ 输出：\n" + out + "\n}"
            self.assertEqual(built[fn["name"]], lines(fn["example"]) + "\n\n" + block,
                             f"{fn['name']}: the stored example does not end with its recorded output")


if __name__ == "__main__":
    unittest.main(verbosity=2)
