#!/usr/bin/env python3
"""The Java library as the program reads it: built with lexorin-lib from its JSON source, it holds
enough methods and categories, no empty category, unique names and complete records; every
description opens with the method's declarations and closes with a line of related methods that
are all in the library; and every name and declaration is a real public method of the class it
is filed under, asked of the JDK itself.

usage: test_javalib.py DATA_DIR   (LEXORIN_LIB names the lexorin-lib tool)"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("LEXORIN_LIB", "lexorin-lib")
DATA = None

# Prints "class<TAB>method<TAB>parameter count<TAB>varargs" for every public method of the
# classes named on the command line, inherited ones included; "class<TAB>?" for a missing class.
REFLECT = r"""
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
public class Reflect {
    public static void main(String[] args) {
        for (String name : args) {
            Class<?> c;
            try {
                c = Class.forName(name);
            } catch (ClassNotFoundException e) {
                System.out.println(name + "\t?");
                continue;
            }
            if (!Modifier.isPublic(c.getModifiers())) {
                System.out.println(name + "\t?");
                continue;
            }
            for (Method m : c.getMethods())
                System.out.println(name + "\t" + m.getName() + "\t" + m.getParameterCount() + "\t" + m.isVarArgs());
        }
    }
}
"""

# "public static int parseInt(String s) throws NumberFormatException", or as an interface declares
# it, "default void forEach(Consumer<? super T> action)"
DECL = re.compile(r"^[\w<>\[\]?,.&@ ]*?\b([A-Za-z_]\w*)\s*\((.*)\)(\s*throws\s+[\w.,\s]+)?$")
CJK = re.compile(r"[\u3000-\u9fff\uff00-\uffef]")
RELATED = "相关函数："


def tool(*args):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"lexorin-lib {' '.join(args)} failed:\n{r.stdout}{r.stderr}")
    return r.stdout.splitlines()


def param_count(params):
    """Parameters of a declaration, commas inside <...> not counted."""
    depth, count, seen = 0, 0, False
    for ch in params:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "," and depth == 0:
            count += 1
        elif not ch.isspace():
            seen = True
    return count + 1 if seen else 0


def declarations(description):
    """The leading declaration lines of a description: the lines before the Chinese prose."""
    out = []
    for line in description.splitlines():
        if CJK.search(line) or not line.strip():
            break
        out.append(line)
    return out


def related(description):
    last = description.rstrip().splitlines()[-1]
    if not last.startswith(RELATED):
        return None
    return [n for n in re.split(r"[、，,\s]+", last[len(RELATED):]) if n]


class JavaLibrary(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        lib = os.path.join(cls.tmp.name, "javalib.lib")
        tool("build", DATA, lib)
        cls.rows = [json.loads(l) for l in tool("dump", lib)]
        cls.cats = tool("categories", lib)
        cls.source = {}
        for f in sorted(os.listdir(DATA)):
            if f.endswith(".json"):
                with open(os.path.join(DATA, f), encoding="utf-8") as fh:
                    doc = json.load(fh)
                cls.source[f] = doc
        # the public methods of every class the library files a method under, in one JVM
        src = os.path.join(cls.tmp.name, "Reflect.java")
        with open(src, "w", encoding="utf-8") as fh:
            fh.write(REFLECT)
        units = sorted({r["unit"] for r in cls.rows})
        r = subprocess.run(["java", src, *units], capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("reflection failed:\n" + r.stderr)
        cls.methods = {}
        for line in r.stdout.splitlines():
            f = line.split("\t")
            ms = cls.methods.setdefault(f[0], {})
            if f[1] != "?":
                ms.setdefault(f[1], set()).add((int(f[2]), f[3] == "true"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_size_and_categories(self):
        self.assertGreaterEqual(len(self.rows), 450)
        self.assertGreaterEqual(len(self.cats), 10)
        self.assertEqual(len(self.cats), len(set(self.cats)), "a category is listed twice")
        used = {r["category"] for r in self.rows}
        self.assertEqual(used - set(self.cats), set(), "methods filed under no listed category")
        self.assertEqual(set(self.cats) - used, set(), "empty categories")

    def test_every_source_file_is_java(self):
        for f, doc in self.source.items():
            self.assertEqual(doc.get("language"), "java", f)

    def test_names_unique(self):
        names = [r["name"] for r in self.rows]
        dups = sorted({n for n in names if names.count(n) > 1})
        self.assertEqual(dups, [], "names used twice")

    def test_records_complete(self):
        for r in self.rows:
            for key in ("name", "unit", "category", "description", "example"):
                self.assertTrue(r[key].strip(), f"{r['name']}: empty {key}")
            self.assertRegex(r["example"], r"public class Main\b", r["name"])
            self.assertIn("public static void main(String[] args)", r["example"], r["name"])
        for f, doc in self.source.items():
            for fn in doc["functions"]:
                out = fn.get("output")
                self.assertTrue(out and "".join(out if isinstance(out, list) else [out]).strip(),
                                f"{fn['name']} ({f}): no recorded output")

    def test_name_matches_unit(self):
        # "String.substring" is filed under java.lang.String: the class part names the unit
        for r in self.rows:
            cls, _, method = r["name"].rpartition(".")
            self.assertTrue(cls and method, f"{r['name']}: not Class.method")
            self.assertEqual(r["unit"].rsplit(".", 1)[-1], cls, f"{r['name']} is filed under {r['unit']}")

    def test_names_are_real_methods(self):
        for r in self.rows:
            methods = self.methods.get(r["unit"], {})
            self.assertTrue(methods, f"{r['name']}: {r['unit']} is no public class of the JDK")
            method = r["name"].rpartition(".")[2]
            self.assertIn(method, methods, f"{r['name']}: {r['unit']} has no method {method}")

    def test_description_opens_with_declarations(self):
        problems = []
        for r in self.rows:
            decls = declarations(r["description"])
            if not decls:
                problems.append(f"{r['name']}: the description does not open with a declaration")
                continue
            method = r["name"].rpartition(".")[2]
            if not re.search(r"\b" + re.escape(method) + r"\(", decls[0]):
                problems.append(f"{r['name']}: the first declaration is not of {method}: {decls[0]}")
            methods = self.methods.get(r["unit"], {})
            for d in decls:
                m = DECL.match(d)
                if not m:
                    problems.append(f"{r['name']}: not a declaration: {d}")
                    continue
                name, params = m.group(1), m.group(2)
                if name not in methods:
                    problems.append(f"{r['name']}: {r['unit']} has no method {name}: {d}")
                    continue
                n = param_count(params)
                if not any(c == n or (va and n >= c - 1) for c, va in methods[name]):
                    problems.append(f"{r['name']}: no {name} of {r['unit']} takes {n} parameters: {d}")
            prose = r["description"].splitlines()[len(decls):]
            if not any(l.strip() and not l.startswith(RELATED) for l in prose):
                problems.append(f"{r['name']}: no explanation after the declarations")
        self.assertEqual(problems, [])

    def test_related_methods_exist(self):
        names = {r["name"] for r in self.rows}
        missing = {}
        for r in self.rows:
            rel = related(r["description"])
            self.assertIsNotNone(rel, f"{r['name']}: the last line is not {RELATED}")
            self.assertTrue(2 <= len(rel) <= 6, f"{r['name']}: {len(rel)} related methods")
            self.assertNotIn(r["name"], rel, f"{r['name']} names itself as related")
            gone = [n for n in rel if n not in names]
            if gone:
                missing[r["name"]] = gone
        self.assertEqual(missing, {}, "related methods that are not in the library")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    DATA = sys.argv.pop(1)
    unittest.main(verbosity=2)
