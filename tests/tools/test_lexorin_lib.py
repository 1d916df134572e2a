#!/usr/bin/env python3
"""lexorin-lib from the outside: clear results on good and bad input, and files that the
sqlcipher shell reads with the library password."""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import zlib

TOOL = os.environ.get("LEXORIN_LIB", "lexorin-lib")
USER_SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "userlib.sql")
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


def run(*args, env=None):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, encoding="utf-8", env=env)


def inflate_bomb(raw_bytes):
    """A zlib stream inflating to raw_bytes zero bytes, made a megabyte at a time."""
    c = zlib.compressobj(9)
    zeros = bytes(1 << 20)
    out = []
    while raw_bytes > 0:
        n = min(raw_bytes, len(zeros))
        out.append(c.compress(zeros[:n]))
        raw_bytes -= n
    out.append(c.flush())
    return b"".join(out)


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

    def test_quick(self):
        # a program folder with two libraries, a user function and an article
        home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(home, "syslib"))
        self.assertEqual(run("build", self.src, os.path.join(home, "syslib", "funlib.lib")).returncode, 0)
        other = os.path.join(self.dir, "other.json")
        with open(other, "w", encoding="utf-8") as f:
            json.dump({"categories": ["转换"], "functions": [
                {"name": n, "category": "转换", "example": ""} for n in ["IntToStr", "StrToInt", "Tab\tIn"]]},
                f, ensure_ascii=False)
        self.assertEqual(run("build", other, os.path.join(home, "syslib", "conv.lib")).returncode, 0)
        with open(os.path.join(home, "mytklib.ini"), "w", encoding="utf-8") as f:
            f.write("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n[Item2]\nkmname=Conv函数库\nmdbname=conv\n")
        user = os.path.join(home, "syslib", "userlib.lib")
        self.assertEqual(run("initdb", USER_SCHEMA, user).returncode, 0)
        db = sqlite3.connect(user)
        db.execute("insert into userfun1(funname, lb) values ('MyTab', '工具')")
        db.execute("insert into mytree(mtitle, pid, lev) values ('笔记', 0, 1)")
        db.execute("insert into mydoc(title, lb) values ('字符串处理', '1')")
        db.commit()
        db.close()

        def quick(*args):
            r = run("quick", "--home", home, *args)
            return r.returncode, [l.split("\t") for l in r.stdout.splitlines()]

        code, rows = quick("its")
        self.assertEqual(code, 0)
        self.assertEqual(rows[0], ["Conv函数库", "IntToStr", "转换"])
        code, rows = quick("tab")  # the prefix first, then the words: the earlier one first
        self.assertEqual([r[1] for r in rows], ["Tab In", "MyTab", "GetTab"])
        self.assertEqual(rows[0], ["Conv函数库", "Tab In", "转换"])  # a tab in a name never splits a line
        self.assertTrue(all(len(r) == 3 for r in rows))
        self.assertIn(["用户函数库：Delphi函数", "MyTab", "工具"], rows)
        self.assertEqual(quick("zfc")[1], [["代码库", "字符串处理", "笔记"]])
        self.assertEqual(quick("zwm")[1], [["Delphi函数库", "中文名", "数学运算"]])
        self.assertEqual(quick("conv:s")[1][0][:2], ["Conv函数库", "StrToInt"])
        self.assertEqual(len(quick("--limit", "1", "t")[1]), 1)
        self.assertEqual(quick("qqqzzz"), (1, []))
        self.assertEqual(run("quick", "--home", home, "--limit", "x", "a").returncode, 2)
        self.assertEqual(run("quick", "--home", os.path.join(self.dir, "none"), "a").returncode, 2)

    def examples_built(self, language, outputs):
        src = {"categories": ["a"], "functions": [
            {"name": f"F{i}", "category": "a", "example": ["begin", "end."], "output": out}
            for i, out in enumerate(outputs)]}
        if language:
            src["language"] = language
        with open(self.src, "w", encoding="utf-8") as f:
            json.dump(src, f, ensure_ascii=False)
        self.build()
        return [json.loads(l)["example"] for l in run("dump", self.lib).stdout.splitlines()]

    def test_output_block(self):
        # the recorded output follows the example as a comment that nothing in the output can end early
        outputs = ["1", ["a", "b", ""], "", [], "x\n\n", "{ } }", "{x", "a */ b", "/* c", "x */ ?> y"]
        pascal = ["{ 输出：\n1\n}", "{ 输出：\na\nb\n}", None, None, "{ 输出：\nx\n}",
                  "// 输出：\n// { } }", "// 输出：\n// {x", "{ 输出：\na */ b\n}", "{ 输出：\n/* c\n}",
                  "{ 输出：\nx */ ?> y\n}"]
        cfam = ["/* 输出：\n1\n*/", "/* 输出：\na\nb\n*/", None, None, "/* 输出：\nx\n*/",
                "/* 输出：\n{ } }\n*/", "/* 输出：\n{x\n*/", "// 输出：\n// a */ b", "// 输出：\n// /* c",
                "// 输出：\n// x */ ?> y"]
        php = cfam[:-1] + ["// 输出：\n// x */ ? > y"]
        for language, want in [(None, pascal), ("pascal", pascal), ("c", cfam), ("java", cfam), ("php", php)]:
            got = self.examples_built(language, outputs)
            for out, w, g in zip(outputs, want, got):
                self.assertEqual(g, "begin\nend." + ("\n\n" + w if w else ""), (language, out))

    def test_bad_sources(self):
        cases = {
            "not json": "{ this is not json",
            "unknown category": json.dumps({"categories": ["a"], "functions": [
                {"name": "X", "category": "b", "example": ""}]}),
            "nameless": json.dumps({"categories": ["a"], "functions": [{"category": "a"}]}),
            "unknown language": json.dumps({"language": "cobol", "categories": [], "functions": []}),
            "language not a word": json.dumps({"language": 5, "categories": [], "functions": []}),
            "categories not an array": json.dumps({"categories": "x", "functions": []}),
            "functions not an array": json.dumps({"categories": ["a"], "functions": {"name": "X"}}),
            "function not an object": json.dumps({"categories": ["a"], "functions": ["X"]}),
            "title not a text": json.dumps({"categories": [1], "functions": []}),
            "name a number": json.dumps({"categories": ["a"], "functions": [{"name": 5, "category": "a"}]}),
            "unit an object": json.dumps({"categories": ["a"], "functions": [
                {"name": "X", "category": "a", "unit": {}}]}),
            "example lines not texts": json.dumps({"categories": ["a"], "functions": [
                {"name": "X", "category": "a", "example": ["a", 2]}]}),
            "output a number": json.dumps({"categories": ["a"], "functions": [
                {"name": "X", "category": "a", "example": "x", "output": 3}]}),
        }
        for what, text in cases.items():
            with open(self.src, "w", encoding="utf-8") as f:
                f.write(text)
            r = run("build", self.src, self.lib)
            self.assertEqual(r.returncode, 1, what)
            self.assertEqual(len(r.stderr.strip().splitlines()), 1, what)
            self.assertFalse(os.path.exists(self.lib), what)
            self.assertFalse(os.path.exists(self.lib + ".part"), what)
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

    def test_failed_build_leaves_no_part_file(self):
        # the target is a folder that holds a file: the finished library cannot be put there
        os.mkdir(self.lib)
        open(os.path.join(self.lib, "keep"), "w").close()
        r = run("build", self.src, self.lib)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(len(r.stderr.strip().splitlines()), 1)
        self.assertFalse(os.path.exists(self.lib + ".part"))

    def test_utf8_whatever_the_locale(self):
        c_env = dict(os.environ, LC_ALL="C", LANG="C")
        for text in ["函数", "GetTab"]:
            utf8 = run("encipher", text)
            plain = run("encipher", text, env=c_env)
            self.assertEqual(plain.returncode, 0, plain.stderr)
            self.assertEqual(plain.stdout, utf8.stdout, text)
            self.assertEqual(run("decipher", plain.stdout.strip(), env=c_env).stdout[:-1], text)
        # a path and a name with Chinese characters, under the C locale
        lib = os.path.join(self.dir, "函数库.lib")
        self.assertEqual(run("build", self.src, lib, env=c_env).returncode, 0)
        found = run("find", lib, "中文名", env=c_env)
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertEqual(json.loads(found.stdout)["description"], "中文")

    @unittest.skipUnless(shutil.which("sqlcipher"), "sqlcipher shell missing")
    def test_inflate_bomb_reads_as_empty(self):
        self.build()
        bomb = inflate_bomb(64 << 20)
        script = f"PRAGMA key='{PASSWORD}';\nupdate xefun set example=X'{bomb.hex()}' where Id=1;\n"
        r = subprocess.run(["sqlcipher", self.lib], input=script, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        found = run("find", self.lib, "GetTab")
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertEqual(len(found.stdout.splitlines()), 1)
        self.assertEqual(json.loads(found.stdout)["example"], "")

    @unittest.skipUnless(shutil.which("sqlcipher"), "sqlcipher shell missing")
    def test_sqlcipher_shell_reads_with_password(self):
        self.build()
        keyed = subprocess.run(["sqlcipher", self.lib], input=f"PRAGMA key='{PASSWORD}';\nselect count(*) from xefun;\n",
                               capture_output=True, text=True)
        self.assertEqual(keyed.stdout.strip().splitlines()[-1], "3", keyed.stderr)
        plain = subprocess.run(["sqlcipher", self.lib], input="select count(*) from xefun;\n",
                               capture_output=True, text=True)
        self.assertIn("file is encrypted or is not a database", plain.stderr)

    @unittest.skipUnless(shutil.which("sqlcipher"), "sqlcipher shell missing")
    def test_built_library_indexes_names_and_categories(self):
        self.build()
        r = subprocess.run(["sqlcipher", self.lib],
                           input=f"PRAGMA key='{PASSWORD}';\n"
                                 "select name || ':' || sql from sqlite_master where type='index' order by name;\n",
                           capture_output=True, text=True)
        self.assertEqual(r.stdout.strip().splitlines()[-2:],
                         ["xefun_funname:CREATE INDEX xefun_funname ON xefun(funname,lb)",
                          "xefun_lb:CREATE INDEX xefun_lb ON xefun(lb)"], r.stderr)
        # the dump still lists the functions in row order
        names = [json.loads(l)["name"] for l in run("dump", self.lib).stdout.splitlines()]
        self.assertEqual(names, [f["name"] for f in SOURCE["functions"]])


if __name__ == "__main__":
    unittest.main(verbosity=2)
