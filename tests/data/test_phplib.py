#!/usr/bin/env python3
"""The PHP library as the program reads it: built with lexorin-lib from DATA_DIR and dumped
back. Checks the size, the categories, that names are unique, that every record is complete
(declaration first, "相关函数" last, naming functions of this library), and that every name is
a real function (or, written "Class::method", a real method) of the extension given as its unit,
as this php reports it.

usage: LEXORIN_LIB=path/to/lexorin-lib test_phplib.py DATA_DIR"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("LEXORIN_LIB", "lexorin-lib")
PHP = os.environ.get("PHP", "php")
DATA = None

# Every parameter name of each function (or of each method, named "Class::method"), its
# extension, or null when no such function or method exists.
REFLECT = r"""
$out = [];
foreach (json_decode(stream_get_contents(STDIN)) as $n) {
    if (str_contains($n, '::')) {
        [$c, $m] = explode('::', $n, 2);
        if (!class_exists($c) && !interface_exists($c) || !method_exists($c, $m)) { $out[$n] = null; continue; }
        $f = new ReflectionMethod($c, $m);
        $name = (new ReflectionClass($c))->getName() . '::' . $f->getName();
    } else {
        if (!function_exists($n)) { $out[$n] = null; continue; }
        $f = new ReflectionFunction($n);
        $name = $f->getName();
    }
    $out[$n] = ['ext' => $f->getExtensionName(), 'name' => $name,
                'params' => array_map(fn($p) => $p->getName(), $f->getParameters())];
}
echo json_encode($out);
"""

RELATED = "相关函数："


def tool(*args):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True, check=True)
    return r.stdout.splitlines()


class PhpLibrary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        lib = os.path.join(cls.tmp.name, "phplib.lib")
        tool("build", DATA, lib)
        cls.rows = [json.loads(l) for l in tool("dump", lib)]
        cls.cats = tool("categories", lib)
        cls.names = {r["name"] for r in cls.rows}
        r = subprocess.run([PHP, "-r", REFLECT], input=json.dumps(sorted(cls.names)),
                           capture_output=True, text=True, check=True)
        cls.reflect = json.loads(r.stdout)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_size_and_categories(self):
        self.assertGreaterEqual(len(self.rows), 500)
        self.assertGreaterEqual(len(self.cats), 10)
        self.assertEqual(len(self.cats), len(set(self.cats)))
        used = {r["category"] for r in self.rows}
        self.assertEqual(used - set(self.cats), set(), "functions filed under no listed category")
        self.assertEqual(set(self.cats) - used, set(), "empty categories")

    def test_names_unique(self):
        # PHP function names ignore case, so two records differing only in case are one function
        seen = set()
        for r in self.rows:
            key = r["name"].lower()
            self.assertNotIn(key, seen, f"{r['name']} appears twice")
            seen.add(key)

    def test_records_complete(self):
        for r in self.rows:
            with self.subTest(name=r["name"]):
                for key in ("name", "unit", "category", "description", "example"):
                    self.assertTrue(r[key].strip(), f"empty {key}")
                self.assertTrue(r["example"].startswith("<?php"), "example is not a PHP script")
                self.assertNotRegex(r["description"], r"[\x00-\x09\x0b-\x1f\x7f]", "control character")
                desc = r["description"].split("\n")
                self.assertGreaterEqual(len(desc), 5, "declaration, text and related functions")
                # the declaration comes first, with its parameter and return types
                self.assertTrue(desc[0].startswith(r["name"] + "("), f"first line: {desc[0]}")
                self.assertRegex(desc[0], r"\)(: \S.*)?$")
                # then the parameters, the result and the pitfalls, each on a line of its own
                for head in ("参数：", "返回值：", "注意："):
                    self.assertTrue(any(l.startswith(head) and len(l) > len(head) + 1 for l in desc[1:-1]),
                                    f"no {head} line")

    def test_related_functions_exist(self):
        for r in self.rows:
            with self.subTest(name=r["name"]):
                last = r["description"].split("\n")[-1]
                self.assertTrue(last.startswith(RELATED), f"last line: {last}")
                related = [n.strip() for n in re.split(r"[、，,]", last[len(RELATED):]) if n.strip()]
                self.assertTrue(2 <= len(related) <= 6, f"{len(related)} related functions")
                self.assertNotIn(r["name"], related)
                self.assertEqual(len(related), len(set(related)), "a related function repeats")
                self.assertEqual([n for n in related if n not in self.names], [], "not in this library")

    def test_real_functions_of_their_extension(self):
        for r in self.rows:
            with self.subTest(name=r["name"]):
                info = self.reflect.get(r["name"])
                self.assertIsNotNone(info, "php has no such function or method")
                self.assertEqual(info["name"], r["name"], "spelled otherwise by php")
                self.assertEqual(r["unit"], info["ext"])
                # every parameter php declares is named in the declaration line
                decl = r["description"].split("\n")[0]
                for p in info["params"]:
                    self.assertRegex(decl, r"\$" + p + r"\b", f"parameter ${p} missing")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    DATA = sys.argv.pop(1)
    unittest.main(verbosity=1)
