#!/usr/bin/env python3
"""lexorin-lib from the outside: clear results on good and bad input, and files that the
sqlcipher shell reads with the library password."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("LEXORIN_LIB", "lexorin-lib")
PASSWORD = " qe480tk5w36   "

SOURCE = {
    "categories": ["字符串处理", "数学运算"],
    "functions": [
        {"name": "GetTab", "unit": "SysUtils", "category": "字符串处理", "description": "取得制表符",
         "example": ["program ex;", "begin", "end."]},
        {"name": "ABS", "unit": "System", "category": "数学运算", "description": "绝对值 it's \"quoted\"",
         "example": "x := Abs(-1);"},
        {"name": "中文名", "unit": "System", "category": "数学运算", "description": "中文", "example": ""},
    ],
}


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


class LibTool(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.src = os.path.join(self.dir, "src.json")
        with open(self.src, "w", encoding="utf-8") as f:
            json.dump(SOURCE, f, ensure_ascii=False)
        self.lib = os.path.join(self.dir, "t.lib")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def build(self):
        r = run("build", self.src, self.lib)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_cipher_round_trip(self):
        for text in ["中文", "GetTab", "a b  ", "€x"]:
            enc = run("encipher", text)
            self.assertEqual(enc.returncode, 0)
            hexa = enc.stdout.strip()
            self.assertRegex(hexa, r"^([0-9A-F]{16})+$")
            dec = run("decipher", hexa)
            self.assertEqual(dec.returncode, 0)
            self.assertEqual(dec.stdout[:-1], text)
            self.assertEqual(run("decipher", hexa.lower()).stdout[:-1], text)

    def test_bad_cipher_text(self):
        for bad in ["ZZZZ", "A", "20202020", "not hex at all"]:
            r = run("decipher", bad)
            self.assertEqual(r.returncode, 1, bad)
            self.assertEqual(len(r.stderr.strip().splitlines()), 1)
            self.assertIn("lexorin-lib:", r.stderr)

    def test_build_dump_find_search(self):
        self.build()
        rows = [json.loads(l) for l in run("dump", self.lib).stdout.splitlines()]
        self.assertEqual([r["name"] for r in rows], ["GetTab", "ABS", "中文名"])
        self.assertEqual(rows[0]["example"], "program ex;\nbegin\nend.")
        self.assertEqual(rows[1]["description"], "绝对值 it's \"quoted\"")
        self.assertEqual(set(rows[0]), {"name", "unit", "category", "description", "example", "dt"})
        found = json.loads(run("find", self.lib, " ABS ").stdout)
        self.assertEqual(found["unit"], "System")
        self.assertEqual(run("find", self.lib, "abs").returncode, 1)  # exact and case-sensitive
        names = [json.loads(l)["name"] for l in run("search", self.lib, "ab").stdout.splitlines()]
        self.assertEqual(names, ["GetTab", "ABS"])

    def test_bad_sources(self):
        cases = {
            "not json": "{ this is not json",
            "unknown category": json.dumps({"categories": ["a"], "functions": [
                {"name": "X", "category": "b", "example": ""}]}),
            "nameless": json.dumps({"categories": ["a"], "functions": [{"category": "a"}]}),
        }
        for what, text in cases.items():
            with open(self.src, "w", encoding="utf-8") as f:
                f.write(text)
            r = run("build", self.src, self.lib)
            self.assertEqual(r.returncode, 1, what)
            self.assertEqual(len(r.stderr.strip().splitlines()), 1, what)
            self.assertFalse(os.path.exists(self.lib), what)
        self.assertEqual(run("build", os.path.join(self.dir, "missing"), self.lib).returncode, 1)
        self.assertEqual(run("nonsense").returncode, 2)

    def test_damaged_library(self):
        self.build()
        size = os.path.getsize(self.lib)
        with open(self.lib, "r+b") as f:
            f.truncate(size // 3)
        r = run("dump", self.lib)
        self.assertNotEqual(r.returncode, 0)
        self.assertLess(r.returncode, 128)  # an error, not a crash
        self.assertIn("lexorin-lib:", r.stderr)
        self.assertEqual(run("dump", os.path.join(self.dir, "none.lib")).returncode, 1)

    @unittest.skipUnless(shutil.which("sqlcipher"), "sqlcipher shell missing")
    def test_sqlcipher_shell_reads_with_password(self):
        self.build()
        keyed = subprocess.run(["sqlcipher", self.lib], input=f"PRAGMA key='{PASSWORD}';\nselect count(*) from xefun;\n",
                               capture_output=True, text=True)
        self.assertEqual(keyed.stdout.strip().splitlines()[-1], "3", keyed.stderr)
        plain = subprocess.run(["sqlcipher", self.lib], input="select count(*) from xefun;\n",
                               capture_output=True, text=True)
        self.assertIn("file is encrypted or is not a database", plain.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
