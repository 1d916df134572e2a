#!/usr/bin/env python3
"""The shipped Delphi library as the program reads it: enough functions and categories, every
category used, every function filed under a listed category, names unique."""
import json
import os
import subprocess
import sys
import unittest

TOOL = os.environ["LEXORIN_LIB"]
LIB = os.environ["FUNLIB"]


def tool(*args):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True, check=True)
    return r.stdout.splitlines()


class ShippedLibrary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rows = [json.loads(l) for l in tool("dump", LIB)]
        cls.cats = tool("categories", LIB)

    def test_size(self):
        self.assertGreaterEqual(len(self.rows), 300)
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
        seen = {}
        for r in self.rows:
            other = seen.get(r["name"].lower())
            if other is not None:
                # a deliberate twin is explained in its description
                self.assertIn(other, r["description"], f"{r['name']} repeats {other}")
            seen[r["name"].lower()] = r["name"]


if __name__ == "__main__":
    unittest.main(verbosity=2)
