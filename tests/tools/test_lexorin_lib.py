#!/usr/bin/env python3
"""lexorin-lib from the outside: clear results on good and bad input, and files that the
sqlcipher shell reads with the library password."""
import fcntl
import hashlib
import json
import os
import shutil
import sqlite3
import subprocess
import sqlite3
import sys
import tempfile
import unittest
import zipfile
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


DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")


def pack(text):
    return zlib.compress(text.strip().encode("utf-16-le"))


class UserData(unittest.TestCase):
    """backup, restore, export and import on a program's data folder."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.home = self.folder("home")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def folder(self, name, user_db=True):
        home = os.path.join(self.dir, name)
        os.makedirs(os.path.join(home, "syslib"))
        shutil.copy(os.path.join(DATA, "lexorin.ini"), home)
        if user_db:
            r = run("initdb", os.path.join(DATA, "userlib.sql"), os.path.join(home, "syslib", "userlib.lib"))
            self.assertEqual(r.returncode, 0, r.stderr)
        return home

    def db(self, home=None):
        return sqlite3.connect(os.path.join(home or self.home, "syslib", "userlib.lib"))

    def tables(self, home):
        with self.db(home) as c:
            names = [r[0] for r in c.execute("select name from sqlite_master where type='table' order by name")]
            return {n: c.execute(f"select * from {n} order by rowid").fetchall() for n in names}

    def ok(self, *args):
        r = run(*args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def refused(self, *args):
        r = run(*args)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
        self.assertTrue(r.stderr.startswith("lexorin-lib: "), r.stderr)
        return r

    def write_json(self, name, obj):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(obj, f, ensure_ascii=False)
        return path

    def test_user_library_round_trip_builds(self):
        big = "长" * (1 << 19)  # 1 MB of UTF-8
        src = self.write_json("in.json", {"categories": ["字符串", "引号 \"q\""], "functions": [
            {"name": "取子串", "category": "字符串", "description": "它说 \"好\" 和 'ok'", "example": ["a", "b"]},
            {"name": "Big", "category": "引号 \"q\"", "description": "", "example": big},
            {"name": "无类", "description": "x", "example": "y"}]})
        self.assertIn("added 3", self.ok("import", "--home", self.home, "user", "1", src).stdout)
        out = os.path.join(self.dir, "out.json")
        self.ok("export", "--home", self.home, "user", "1", out)
        # the export is a library source: it builds, and the library holds the same functions
        lib = os.path.join(self.dir, "u.lib")
        self.ok("build", out, lib)
        rows = [json.loads(l) for l in self.ok("dump", lib).stdout.splitlines()]
        self.assertEqual([r["name"] for r in rows], ["取子串", "Big", "无类"])
        self.assertEqual(rows[0]["description"], "它说 \"好\" 和 'ok'")
        self.assertEqual(rows[1]["example"], big)
        # into another user library and out again: the same file
        self.ok("import", "--home", self.home, "user", "2", out)
        again = os.path.join(self.dir, "again.json")
        self.ok("export", "--home", self.home, "user", "2", again)
        with open(out, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # and from a library file
        self.assertIn("added 3", self.ok("import", "--home", self.home, "user", "3", lib).stdout)

    def test_code_library_round_trip(self):
        with self.db() as c:
            c.execute("insert into mytree(mtitle,subtitle,dahao,pid,lev) values('主类','nil','nil',-1,0)")
            c.execute("insert into mytree(mtitle,subtitle,dahao,pid,lev) values('子类','nil','nil',1,1)")
            c.execute("insert into mytree(mtitle,subtitle,dahao,pid,lev) values('孙类','nil','nil',2,2)")
            c.execute("insert into mydoc(title,lb,indate,tm) values('文一','1','2024-01-01 00:00:00',?)", (pack("一\n二"),))
            c.execute("insert into mydoc(title,lb,indate,tm) values('文\"二','3','2024-01-02 00:00:00',?)", (pack("三"),))
        out = os.path.join(self.dir, "code.json")
        self.ok("export", "--home", self.home, "code", out)
        other = self.folder("other")
        self.assertIn("new categories 3", self.ok("import", "--home", other, "code", out).stdout)
        again = os.path.join(self.dir, "again.json")
        self.ok("export", "--home", other, "code", again)
        with open(out, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(self.tables(other)["mydoc"], self.tables(self.home)["mydoc"])

    def test_conflict_choices(self):
        src = self.write_json("in.json", {"categories": ["c"], "functions": [
            {"name": "ABS", "category": "c", "example": "new"}, {"name": "Other", "category": "c"}]})
        self.ok("import", "--home", self.home, "user", "1", src)
        before = self.tables(self.home)
        # a clash and no choice: refused, nothing changed
        r = self.refused("import", "--home", self.home, "user", "1", src)
        self.assertIn("--on-conflict", r.stderr)
        self.assertEqual(self.tables(self.home), before)
        for choice, names in [("skip", ["ABS", "Other"]), ("replace", ["ABS", "Other"]),
                              ("both", ["ABS", "Other", "ABS（导入）", "Other（导入）"])]:
            self.ok("import", "--home", self.home, "--on-conflict", choice, "user", "1", src)
            with self.db() as c:
                self.assertEqual([r[0] for r in c.execute("select funname from userfun1 order by rowid")], names, choice)
        self.assertEqual(run("import", "--home", self.home, "--on-conflict", "merge", "user", "1", src).returncode, 2)
        self.refused("import", "--home", self.home, "user", "9", src)

    def edited_library(self):
        lib = os.path.join(self.home, "syslib", "funlib.lib")
        self.ok("build", self.write_json("lib.json", SOURCE), lib)
        with open(os.path.join(self.home, "edited.ini"), "w", encoding="utf-8") as f:
            f.write("[edited]\nsyslib/funlib.lib=2026-01-01T00:00:00\n")
        with open(os.path.join(self.home, "mytklib.ini"), "w", encoding="utf-8") as f:
            f.write("[Item1]\nkmname=Delphi函数\nmdbname=funlib\n")

    def state(self, home):
        out = {}
        for root, _, files in os.walk(home):
            for n in files:
                p = os.path.join(root, n)
                rel = os.path.relpath(p, home)
                if rel.startswith("backup") or n == "lexorin.lock":
                    continue
                with open(p, "rb") as f:
                    out[rel] = hashlib.sha256(f.read()).hexdigest()
        return out

    def test_backup_restore_into_a_fresh_folder(self):
        self.edited_library()
        with self.db() as c:
            c.execute("insert into userfun1(funname,lb,example) values('中文 \"q\"','x',?)", (pack("ex"),))
            c.execute("insert into mydoc(title,lb,indate,tm) values('t','0','d',?)", (pack("body"),))
        archive = os.path.join(self.dir, "备份.lxbak")
        self.ok("backup", "--home", self.home, archive)
        with zipfile.ZipFile(archive) as z:
            manifest = json.loads(z.read("manifest.json"))
            for f in manifest["files"]:
                self.assertEqual(hashlib.sha256(z.read(f["path"])).hexdigest(), f["sha256"])
        fresh = os.path.join(self.dir, "fresh")
        os.mkdir(fresh)
        self.ok("restore", "--home", fresh, archive)
        self.assertEqual(self.tables(fresh), self.tables(self.home))
        self.assertEqual(self.ok("dump", os.path.join(fresh, "syslib", "funlib.lib")).stdout,
                         self.ok("dump", os.path.join(self.home, "syslib", "funlib.lib")).stdout)

    def test_restore_refused_while_the_program_runs(self):
        archive = os.path.join(self.dir, "a.lxbak")
        self.ok("backup", "--home", self.home, archive)
        before = self.state(self.home)
        with open(os.path.join(self.home, "lexorin.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_SH)  # what the running program holds
            self.assertIn("关闭程序", self.refused("restore", "--home", self.home, archive).stderr)
            self.assertEqual(self.state(self.home), before)
            fcntl.flock(lock, fcntl.LOCK_UN)
        self.ok("restore", "--home", self.home, archive)

    def test_damaged_foreign_and_newer_archives(self):
        archive = os.path.join(self.dir, "a.lxbak")
        self.ok("backup", "--home", self.home, archive)
        with open(archive, "rb") as f:
            good = f.read()
        with zipfile.ZipFile(archive) as z:
            entries = {n: z.read(n) for n in z.namelist()}
        newer = dict(entries)
        manifest = json.loads(newer["manifest.json"])
        manifest["program"] = "99.0"
        newer["manifest.json"] = json.dumps(manifest).encode()

        def zipped(files):
            path = os.path.join(self.dir, f"x{len(os.listdir(self.dir))}.lxbak")
            with zipfile.ZipFile(path, "w") as z:
                for n, b in files.items():
                    z.writestr(n, b)
            return path

        before = self.state(self.home)
        truncated = os.path.join(self.dir, "t.lxbak")
        with open(truncated, "wb") as f:
            f.write(good[: len(good) // 2])
        for what, path, words in [("truncated", truncated, "损坏"),
                                  ("foreign", zipped({"readme.txt": b"hi"}), "不是本软件的备份文件"),
                                  ("newer", zipped(newer), "更新版本"),
                                  ("missing", os.path.join(self.dir, "none.lxbak"), "不存在")]:
            self.assertIn(words, self.refused("restore", "--home", self.home, path).stderr, what)
            self.assertEqual(self.state(self.home), before, what)
        self.assertEqual(run("backup").returncode, 2)


SECRET = "紫色长颈鹿在月光下默默计算斐波那契数列的第九十九项"


class Grep(unittest.TestCase):
    """lexorin-lib grep over a program folder: ranked hits, exit codes, and an encrypted
    library's text found nowhere on disk in the clear while its index is built and used."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.home = os.path.join(self.dir, "prog")
        os.makedirs(os.path.join(self.home, "syslib"))
        source = json.loads(json.dumps(SOURCE))
        source["functions"].append({"name": "Giraffe", "unit": "Zoo", "category": "数学运算",
                                    "description": SECRET, "example": ["x := Giraffe(99);"]})
        src = os.path.join(self.dir, "src.json")
        with open(src, "w", encoding="utf-8") as f:
            json.dump(source, f, ensure_ascii=False)
        self.lib = os.path.join(self.home, "syslib", "zoo.lib")
        r = run("build", src, self.lib)
        self.assertEqual(r.returncode, 0, r.stderr)
        os.remove(src)
        with open(os.path.join(self.home, "mytklib.ini"), "w", encoding="utf-8") as f:
            f.write("[Item1]\nkmname=动物函数库\nmdbname=zoo\n")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def grep(self, *args, env=None):
        return run("grep", "--home", self.home, *args, env=env)

    def test_hits_limit_and_exit_codes(self):
        r = self.grep("绝对值")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), ["动物函数库\tABS\t绝对值 it's \"quoted\""])
        self.assertEqual(self.grep("--limit", "1", "giraffe").stdout.count("\n"), 1)
        r = self.grep("斐波那契 -giraffe")
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertEqual(self.grep("zoo:月光").stdout.split("\t")[1], "Giraffe")
        self.assertEqual(run("grep").returncode, 2)

    @unittest.skipUnless(shutil.which("sqlcipher"), "sqlcipher shell missing")
    def test_encrypted_text_never_in_clear(self):
        # The shipped index is dropped, so the program builds one on its own, then searches.
        dropped = subprocess.run(["sqlcipher", self.lib], capture_output=True, text=True,
                                 input=f"PRAGMA key='{PASSWORD}';\nDROP TABLE ftx_xefun;\nDROP VIEW ftxsrc_xefun;\n")
        self.assertEqual(dropped.returncode, 0, dropped.stderr)
        home, tmp = os.path.join(self.dir, "home"), os.path.join(self.dir, "tmp")
        os.makedirs(home)
        os.makedirs(tmp)
        env = dict(os.environ, HOME=home, TMPDIR=tmp, XDG_CACHE_HOME=os.path.join(home, ".cache"))
        for query in ("斐波那契数列", "\"月光下默默\"", "giraffe"):
            r = self.grep(query, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("Giraffe", r.stdout)
        pairs = " ".join(SECRET[i:i + 2] for i in range(len(SECRET) - 1))
        needles = [SECRET.encode("utf-8"), SECRET.encode("utf-16-le"), SECRET.encode("utf-16-be"),
                   pairs.encode("utf-8"), SECRET[:6].encode("utf-8"), SECRET[:6].encode("utf-16-le")]
        seen = 0
        for root in (self.dir,):
            for folder, _, files in os.walk(root):
                for name in files:
                    with open(os.path.join(folder, name), "rb") as f:
                        data = f.read()
                    seen += 1
                    for needle in needles:
                        self.assertNotIn(needle, data, os.path.join(folder, name))
        self.assertGreater(seen, 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
