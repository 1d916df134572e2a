#!/usr/bin/env python3
"""lexorin-server over HTTP on 127.0.0.1: every exchange, the tokens, the accounts and the limits."""
import base64
import concurrent.futures
import hashlib
import hmac
import http.client
import os
import re
import resource
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

SERVER = os.environ.get("LEXORIN_SERVER", "build/bin/lexorin-server")

CATALOGUE = """
[one]
title=Delphi函数库
pay=0
dem=常用函数
id=1
buyurl=http://shop.example/1
file=delphi.lib
files=pic.gif, intro.htm
date=2016-07-05
mdbname=funlib

[two]
title=Java函数库
pay=25
dem=中文说明
id=2
file=java.lib
mdbname=javalib

[three]
title=VB函数库
pay=25
dem=暂未开放下载
id=3

[four]
title=PHP Lib
pay=9.9
dem=a b c
id=4
file=php.lib
"""

WRONG_LOGIN = "账号或密码错误，请检查后重新输入"
NOT_ALLOWED = "您的账号无权下载该函数库，请先购买"
UNKNOWN_LIB = "该函数库不存在或暂未开放下载"
LOCKED = "登录失败次数过多，请10分钟后再试"


def make_data(root, accounts=None):
    os.makedirs(os.path.join(root, "libs"))
    os.makedirs(os.path.join(root, "www", "myup"))
    os.makedirs(os.path.join(root, "www", "discuss"))
    with open(os.path.join(root, "catalogue.ini"), "w", encoding="utf-8") as f:
        f.write(CATALOGUE)
    files = {"delphi.lib": os.urandom(300000), "pic.gif": b"GIF89a" + os.urandom(100),
             "intro.htm": "<p>说明</p>".encode(), "java.lib": os.urandom(5000), "php.lib": b""}
    for name, data in files.items():
        with open(os.path.join(root, "libs", name), "wb") as f:
            f.write(data)
    with open(os.path.join(root, "notices.ini"), "w", encoding="utf-8") as f:
        f.write("[default]\ngetmsg=欢迎\ngetdv1=5.0\ngetadurl2=none\ngettaoad={base}/notice.html\n"
                "[201608]\ngetmsg=你好 201608\n")
    with open(os.path.join(root, "www", "index.html"), "w", encoding="utf-8") as f:
        f.write("<html><body>首页</body></html>")
    with open(os.path.join(root, "www", "discuss", "index.html"), "w") as f:
        f.write("forum")
    with open(os.path.join(root, "www", "myup", "tmylib.inf"), "w") as f:
        f.write("[upgrade]\nversion=5.0\n")
    with open(os.path.join(root, "outside.txt"), "w") as f:
        f.write("not public")
    os.symlink(os.path.join(root, "outside.txt"), os.path.join(root, "www", "link.txt"))
    for account, password, ids in (("alice", "alice-pw", "1"), ("bob", "bob pw ", "*")):
        passwd(accounts or root, account, password, ids)
    return files


def passwd(root, account, password, ids):
    return subprocess.run([SERVER, "passwd", root, account, ids], input=(password + "\n").encode(),
                          capture_output=True)


def admin(*args):
    return subprocess.run([SERVER, *args], capture_output=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


PG_BIN = "/usr/lib/postgresql/15/bin"


class Postgres:
    """A PostgreSQL cluster of the test run's own in a temporary folder; a new database per test."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="lexorin-pg-")
        self.root = os.geteuid() == 0
        if self.root:  # initdb refuses root: the cluster belongs to postgres
            shutil.chown(self.dir, "postgres")
        self.data = os.path.join(self.dir, "data")
        self.port = free_port()
        self.count = 0
        self.run("initdb", "-D", self.data, "--auth=trust", "-U", "postgres", "-E", "UTF8", "--no-sync")
        self.start()

    def run(self, program, *args):
        cmd = [os.path.join(PG_BIN, program), *args]
        if self.root:
            cmd = ["runuser", "-u", "postgres", "--"] + cmd
        return subprocess.run(cmd, check=True, capture_output=True, timeout=120)

    def start(self):
        self.run("pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "log"), "-w", "-o",
                 "-k %s -p %d -c listen_addresses='' -c fsync=off -c max_connections=60" % (self.dir, self.port),
                 "start")

    def stop(self):
        self.run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")

    def url(self, db="postgres"):
        return "postgresql://postgres@/%s?host=%s&port=%d" % (db, self.dir, self.port)

    def sql(self, text, db):
        return self.run("psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", text, self.url(db)).stdout.decode()

    def new_database(self):
        self.count += 1
        name = "t%d" % self.count
        self.sql("CREATE DATABASE %s" % name, "postgres")
        return name

    def close(self):
        try:
            self.stop()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)


_postgres = None


def postgres():
    global _postgres
    if _postgres is None:
        if not os.path.exists(os.path.join(PG_BIN, "initdb")):
            raise unittest.SkipTest("PostgreSQL 15 is not installed (%s/initdb): the PostgreSQL cases are skipped "
                                    "(scripts/install-deps installs it)" % PG_BIN)
        _postgres = Postgres()
    return _postgres


def tearDownModule():
    if _postgres is not None:
        _postgres.close()


class Server:
    def __init__(self, root, args=()):
        self.log = open(os.path.join(root, "server.log"), "w+")
        self.proc = subprocess.Popen([SERVER, "--data", root, "--listen", "127.0.0.1:0", *args],
                                     stdout=subprocess.PIPE, stderr=self.log)
        line = self.proc.stdout.readline().decode()
        m = re.fullmatch(r"listening on http://127\.0\.0\.1:(\d+)\n", line)
        assert m, line
        self.port = int(m.group(1))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(30)  # a sanitizer build's leak check at exit takes seconds
        self.log.close()

    # Time-outs are generous: a password check takes seconds in a sanitizer build on a busy
    # machine, and a test that passes never waits for them.
    def request(self, method, path, body=None, headers=None, source=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60,
                                          source_address=(source, 0) if source else None)
        hdrs = dict(headers or {})
        if body is not None:
            hdrs.setdefault("Content-Type", "application/x-www-form-urlencoded; charset=gb2312")
        conn.request(method, path, body=body, headers=hdrs)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r, data

    def post(self, path, body, source=None):
        return self.request("POST", path, body.encode("ascii"), source=source)

    def raw(self, data):
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            s.sendall(data)
            out = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                out += chunk
            return out


def make_token(secret, expires, lib, account, purpose="f"):
    payload = ("2\n%s\n%d\n%s\n%s" % (purpose, expires, lib, account)).encode()
    b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
    return b64(payload) + "." + b64(hmac.new(secret, payload, hashlib.sha256).digest())


def token_fields(token):
    payload = token.split(".")[0]
    return base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)).decode().split("\n")


def form(**fields):
    # The program's form encoding: UTF-8 bytes, %XX upper case, blank as '+'.
    return "&".join(k + "=" + urllib.parse.quote_plus(v, safe="*-._") for k, v in fields.items())


def keyword_body(text):
    # The program encodes the keyword as GBK once, then the form encoding encodes it again.
    once = urllib.parse.quote_plus(text.encode("gbk"), safe="*@._-$!'()")
    return form(keyword=once)


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="lexorin-server-")
        cls.files = make_data(cls.root)
        cls.server = Server(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.root)

    def buy(self, name, password, selid):
        r, data = self.server.post("/dt/getfunbuy.asp", form(password=password, name=name, selid=selid))
        self.assertEqual(r.status, 200)
        return data.decode("gbk")

    def descriptor(self, name="bob", password="bob pw ", selid="1"):
        reply = self.buy(name, password, selid)
        self.assertTrue(reply.startswith("ok|http://127.0.0.1:%d/" % self.server.port), reply)
        url = urllib.parse.urlsplit(reply[3:])
        r, data = self.server.request("GET", url.path + "?" + url.query)
        self.assertEqual(r.status, 200)
        text = data.decode("gbk")
        tag = lambda t: re.search("<%s>(.*?)</%s>" % (t, t), text, re.S).group(1)
        return {t: tag(t) for t in ("Buyurl", "date", "url", "List", "mdbname", "sha256")}

    def test_catalogue(self):
        rec = lambda n, title, pay, dem, id_, buy: (
            "[item%d]<br/>title=%s<br/>pay=%s<br/>dem=%s<br/>id=%s<br/>buyurl=%s<br/>" % (n, title, pay, dem, id_, buy))
        everything = (rec(1, "Delphi函数库", "0", "常用函数", "1", "http://shop.example/1")
                      + rec(2, "Java函数库", "25", "中文说明", "2", "") + rec(3, "VB函数库", "25", "暂未开放下载", "3", "")
                      + rec(4, "PHP Lib", "9.9", "a b c", "4", ""))
        cases = [
            ("keyword=", everything),
            ("", everything),
            (keyword_body("   "), everything),
            (keyword_body("中"), rec(1, "Java函数库", "25", "中文说明", "2", "")),
            ("keyword=%25D6%25D0", rec(1, "Java函数库", "25", "中文说明", "2", "")),
            (keyword_body("php"), rec(1, "PHP Lib", "9.9", "a b c", "4", "")),
            (keyword_body("JAVA"), rec(1, "Java函数库", "25", "中文说明", "2", "")),
            ("keyword=a%2Bb", rec(1, "PHP Lib", "9.9", "a b c", "4", "")),
            (keyword_body("函数库"), rec(1, "Delphi函数库", "0", "常用函数", "1", "http://shop.example/1")
             + rec(2, "Java函数库", "25", "中文说明", "2", "") + rec(3, "VB函数库", "25", "暂未开放下载", "3", "")),
            (keyword_body("nothing"), "nodata"),
        ]
        for body, expected in cases:
            with self.subTest(body=body):
                r, data = self.server.post("/dt/getfunlib.asp", body)
                self.assertEqual(r.status, 200)
                self.assertEqual(data, expected.encode("gbk"))
                self.assertIn("gbk", r.getheader("Content-Type").lower())

    def test_purchase_refusals(self):
        cases = [
            ("alice", "wrong", "1", WRONG_LOGIN),
            ("nobody", "alice-pw", "1", WRONG_LOGIN),
            ("", "", "1", WRONG_LOGIN),
            ("alice", "alice-pw", "2", NOT_ALLOWED),
            ("bob", "bob pw ", "99", UNKNOWN_LIB),
            ("bob", "bob pw ", "3", UNKNOWN_LIB),
            ("bob", "bob pw", "1", WRONG_LOGIN),  # the password counts as typed, blanks included
        ]
        for name, password, selid, expected in cases:
            with self.subTest(name=name, password=password, selid=selid):
                self.assertEqual(self.buy(name, password, selid), expected)
        self.assertTrue(self.buy("alice", "alice-pw", "1").startswith("ok|http://"))

    def test_descriptor_and_files(self):
        d = self.descriptor()
        self.assertEqual(d["Buyurl"], "http://shop.example/1")
        self.assertEqual(d["date"], "2016-07-05")
        self.assertEqual(d["mdbname"], "funlib")
        urls = [d["url"]] + d["List"].split(",")
        names = [urllib.parse.urlsplit(u).path.split("/") for u in urls]
        # exactly one folder segment (the token) between host and file name
        self.assertEqual([n[2] for n in names], ["funlib.rar", "pic.gif", "intro.htm"])
        self.assertTrue(all(len(n) == 3 and re.fullmatch(r"[A-Za-z0-9_.-]+", n[1]) for n in names), names)
        shas = d["sha256"].split(",")
        sources = ["delphi.lib", "pic.gif", "intro.htm"]
        for url, sha, source in zip(urls, shas, sources):
            with self.subTest(url=url):
                r, data = self.server.request("GET", urllib.parse.urlsplit(url).path)
                self.assertEqual(r.status, 200)
                self.assertEqual(int(r.getheader("Content-Length")), len(self.files[source]))
                self.assertEqual(data, self.files[source])
                self.assertEqual(hashlib.sha256(data).hexdigest(), sha)

    def test_descriptor_defaults(self):
        # no buy link: the home page; no accompanying files: an empty list; an empty file still has a size
        d = self.descriptor(selid="4")
        self.assertEqual(d["Buyurl"], "http://127.0.0.1:%d/" % self.server.port)
        self.assertEqual(d["List"], "")
        self.assertEqual(d["mdbname"], "php")
        self.assertEqual(d["sha256"], hashlib.sha256(b"").hexdigest())
        r, data = self.server.request("GET", urllib.parse.urlsplit(d["url"]).path)
        self.assertEqual((r.status, r.getheader("Content-Length"), data), (200, "0", b""))

    def make_token(self, secret, expires, lib, account, purpose="f"):
        return make_token(secret, expires, lib, account, purpose)

    def test_bad_tokens(self):
        d = self.descriptor()
        path = urllib.parse.urlsplit(d["url"]).path
        token = path.split("/")[1]
        with open(os.path.join(self.root, "secret.key")) as f:
            secret = bytes.fromhex(f.read().strip())
        self.assertEqual(os.stat(os.path.join(self.root, "secret.key")).st_mode & 0o777, 0o600)
        flipped = token[:5] + ("A" if token[5] != "A" else "B") + token[6:]
        mac_flipped = token[:-2] + ("A" if token[-2] != "A" else "B") + token[-1]
        cases = [
            ("altered payload", "/%s/funlib.rar" % flipped),
            ("altered mac", "/%s/funlib.rar" % mac_flipped),
            ("expired", "/%s/funlib.rar" % self.make_token(secret, int(time.time()) - 1, "1", "bob")),
            ("other secret", "/%s/funlib.rar" % self.make_token(b"x" * 32, int(time.time()) + 600, "1", "bob")),
            ("file of another library", "/%s/javalib.rar" % token),
            ("library file by its own name", "/%s/delphi.lib" % token),
            ("descriptor, altered", "/dt/getdown.asp?t=" + flipped),
            ("descriptor, expired", "/dt/getdown.asp?t=" + self.make_token(secret, int(time.time()) - 5, "1", "bob", "d")),
            ("file token as descriptor", "/dt/getdown.asp?t=" + token),
            ("descriptor token as file", "/%s/funlib.rar" % self.make_token(secret, int(time.time()) + 600, "1", "bob", "d")),
            ("token without purpose", "/%s/funlib.rar" % self.make_token(secret, int(time.time()) + 600, "1", "bob", "")),
            ("descriptor, none", "/dt/getdown.asp"),
        ]
        for what, p in cases:
            with self.subTest(what):
                r, data = self.server.request("GET", p)
                self.assertEqual(r.status, 403)
                self.assertNotIn(self.files["delphi.lib"][:64], data)
        # the same format made here with the real secret is accepted
        good = self.make_token(secret, int(time.time()) + 600, "2", "bob")
        r, data = self.server.request("GET", "/%s/javalib.rar" % good)
        self.assertEqual((r.status, data), (200, self.files["java.lib"]))

    def test_notices_and_pages(self):
        base = "http://127.0.0.1:%d" % self.server.port
        cases = [
            ("/dt/getmsg.asp", "myid=201608", "你好 201608"),
            ("/dt/getmsg.asp", "myid=1", "欢迎"),
            ("/dt/getdv1.asp", "myid=201608", "5.0"),
            ("/dt/getadurl2.asp", "myid=201608", "none"),
            ("/dt/gettaoad.asp", "myid=201608", base + "/notice.html"),
        ]
        for path, body, expected in cases:
            with self.subTest(path=path, body=body):
                r, data = self.server.post(path, body)
                self.assertEqual((r.status, data), (200, expected.encode("gbk")))
        r, data = self.server.request("GET", "/getip.asp")
        body = re.search(rb"<body>(.*)</body>", data).group(1)
        self.assertEqual(body, b"127.0.0.1")
        pages = [("/", 200, "首页".encode()), ("/myup/tmylib.inf", 200, b"version=5.0"),
                 ("/discuss/", 200, b"forum"), ("/link.txt", 404, b""), ("/nothing.asp", 404, b""),
                 ("/secret.key", 404, b"")]
        for path, status, part in pages:
            with self.subTest(path=path):
                r, data = self.server.request("GET", path)
                self.assertEqual(r.status, status)
                self.assertIn(part, data)
                self.assertNotIn(b"not public", data)
        r, _ = self.server.request("GET", "/discuss")
        self.assertEqual((r.status, r.getheader("Location")), (301, "/discuss/"))

    def test_limits(self):
        cases = [
            ("dot-dot", b"GET /../secret.key HTTP/1.1\r\nHost: x\r\n\r\n", b" 400 "),
            ("encoded dot-dot", b"GET /%2e%2e/secret.key HTTP/1.1\r\nHost: x\r\n\r\n", b" 400 "),
            ("NUL", b"GET /index.html%00.txt HTTP/1.1\r\nHost: x\r\n\r\n", b" 400 "),
            ("header over 16 KiB", b"GET / HTTP/1.1\r\nHost: x\r\n" + b"".join(
                b"X-Pad%d: %s\r\n" % (i, b"a" * 4000) for i in range(5)) + b"\r\n", b" 431 "),
            ("header under 16 KiB", b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Pad: " + b"a" * 8000
             + b"\r\n\r\n", b" 200 "),
        ]
        for what, request, status in cases:
            with self.subTest(what):
                reply = self.server.raw(request)
                self.assertIn(status, reply.split(b"\r\n")[0])
                self.assertNotIn(b"Content-Length: 0\r\n\r\nnot public", reply)
        # endless header lines: the server stops reading at the limit and closes, it does not
        # take in megabytes before it looks
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
            line = b"X-Pad: " + b"a" * 4000 + b"\r\n"
            with self.assertRaises((BrokenPipeError, ConnectionResetError)):
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
                for _ in range(64 * 1024 * 1024 // len(line)):
                    s.sendall(line)
        big = ("keyword=" + "a" * (64 * 1024)).encode()
        for ctype in ("application/x-www-form-urlencoded", "text/plain"):
            with self.subTest(ctype=ctype):
                r, _ = self.server.request("POST", "/dt/getfunlib.asp", big, {"Content-Type": ctype})
                self.assertEqual(r.status, 413)

    def test_framing(self):
        smuggled = b"GET /myup/tmylib.inf HTTP/1.1\r\nHost: x\r\n\r\n"
        last = b"GET /discuss/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
        chunked_post = (b"POST /dt/getfunlib.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                        b"Content-Type: application/x-www-form-urlencoded\r\n\r\n4\r\nkeyw\r\n"
                        + b"%x\r\n" % len(keyword_body("php")[4:]) + keyword_body("php")[4:].encode() + b"\r\n0\r\n\r\n")
        cases = [
            # a body is always read as a body, whatever the method
            ("GET with a body", b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(smuggled)
             + smuggled + last, [b"200", b"200"]),
            ("HEAD with a body", b"HEAD / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(smuggled)
             + smuggled + last, [b"200", b"200"]),
            ("OPTIONS with a body", b"OPTIONS / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(smuggled)
             + smuggled + last, [b"405", b"200"]),
            ("chunked body, then the next request", chunked_post + last, [b"200", b"200"]),
            # a length in doubt: 400, and the connection closes
            ("length and chunked", b"POST /dt/getfunlib.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled + last, [b"400"]),
            ("two lengths", b"POST /dt/getfunlib.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
             b"Content-Length: %d\r\n\r\n" % len(smuggled) + smuggled + last, [b"400"]),
            ("a length list that differs", b"POST /dt/getfunlib.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 0, 44\r\n\r\n"
             + smuggled + last, [b"400"]),
            ("unknown coding", b"POST /dt/getfunlib.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"
             + smuggled + last, [b"501"]),
            ("malformed request line", b"GET /\r\n" + smuggled + last, [b"400"]),
            ("blank before the colon", b"GET / HTTP/1.1\r\nHost : x\r\n\r\n" + smuggled + last, [b"400"]),
            ("folded header", b"GET / HTTP/1.1\r\nHost: x\r\n X-Fold: y\r\n\r\n" + smuggled + last, [b"400"]),
            ("no Host", b"GET / HTTP/1.1\r\n\r\n" + smuggled + last, [b"400"]),
            ("bad chunk size", b"POST /dt/getfunlib.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"zz\r\n" + smuggled + last, [b"400"]),
        ]
        for what, request, statuses in cases:
            with self.subTest(what):
                reply = self.server.raw(request)  # returns once the server has closed
                self.assertEqual(re.findall(rb"HTTP/1\.1 (\d{3}) ", reply), statuses, reply[:300])
                self.assertNotIn(b"version=5.0", reply)
        self.assertIn(b"PHP Lib", self.server.raw(chunked_post + last))

    def test_ranges_are_ignored(self):
        d = self.descriptor()
        path = urllib.parse.urlsplit(d["url"]).path
        for what, target, whole in (("library file", path, self.files["delphi.lib"]),
                                    ("static page", "/myup/tmylib.inf", b"[upgrade]\nversion=5.0\n")):
            for rng in ("bytes=0-9", "bytes=999999999-", "bytes=-5", "bytes=5-2", "lines=1-2"):
                with self.subTest(what=what, range=rng):
                    r, data = self.server.request("GET", target, headers={"Range": rng})
                    self.assertEqual((r.status, int(r.getheader("Content-Length")), data), (200, len(whole), whole))

    def test_log_after_garbled_requests(self):
        secret = b"password=bob+pw+&name=bob&selid=1"
        requests = [
            b"POST /dt/getfunbuy.asp HTTP/1.2\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(secret) + secret,
            b"POST /dt/getfunbuy.asp?" + secret + b" HTTP/1.1 x\r\nHost: x\r\n\r\n",
            b"PO\x01ST /" + secret + b" HTTP/1.1\r\nHost: x\r\n\r\n",
            b"GET /../" + secret + b" HTTP/1.1\r\nHost: x\r\n\r\n",
            b"GET /x?a=..&" + secret + b" HTTP/1.1\r\nHost: x\r\n\r\n",
            b"POST /dt/getfunbuy.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + secret,
        ]
        for request in requests:
            self.server.raw(request)
        time.sleep(0.3)
        with open(os.path.join(self.root, "server.log"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        for word in ("bob", "password", "selid", "name="):
            self.assertNotIn(word, log)
        self.assertRegex(log, r"\n\S+Z 127\.0\.0\.1 - malformed 505 \d+ \d+ms\n")
        self.assertRegex(log, r"\n\S+Z 127\.0\.0\.1 - malformed 400 \d+ \d+ms\n")
        self.assertRegex(log, r"\n\S+Z 127\.0\.0\.1 GET traversal 400 4 \d+ms\n")

    def test_log_keeps_secrets_out(self):
        d = self.descriptor()
        token = urllib.parse.urlsplit(d["url"]).path.split("/")[1]
        self.server.request("GET", urllib.parse.urlsplit(d["url"]).path + "?x=1")
        time.sleep(0.2)
        with open(os.path.join(self.root, "server.log")) as f:
            log = f.read()
        self.assertNotIn(token, log)
        self.assertNotIn("bob pw", log)
        self.assertNotIn("bob+pw", log)
        self.assertNotIn("t=", log)
        self.assertRegex(log, r"\n\S+Z 127\.0\.0\.1 GET /-/funlib\.rar 200 300000 \d+ms\n")
        self.assertRegex(log, r"\n\S+Z 127\.0\.0\.1 POST /dt/getfunbuy\.asp 200 \d+ \d+ms\n")

    def test_catalogue_follows_file_changes(self):
        path = os.path.join(self.root, "catalogue.ini")
        with open(path, encoding="utf-8") as f:
            old = f.read()
        try:
            with open(path + ".new", "w", encoding="utf-8") as f:
                f.write(old + "\n[five]\ntitle=Go函数库\nid=5\n")
            os.replace(path + ".new", path)
            time.sleep(1.2)
            r, data = self.server.post("/dt/getfunlib.asp", keyword_body("go"))
            self.assertEqual(data, "[item1]<br/>title=Go函数库<br/>pay=0<br/>dem=<br/>id=5<br/>buyurl=<br/>".encode("gbk"))
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(old)


class LifecycleTest(unittest.TestCase):
    """The cases that depend on where the accounts are kept; run again by PostgresLifecycleTest."""
    backend = "sqlite"

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="lexorin-server-")
        if self.backend == "postgresql":
            self.db = postgres().new_database()
            self.accounts = postgres().url(self.db)
            self.args = ["--accounts", self.accounts]
        else:
            self.accounts = self.root
            self.args = []
        make_data(self.root, self.accounts)
        self.server = Server(self.root, self.args)

    def passwd(self, account, password, ids):
        return passwd(self.accounts, account, password, ids)

    def delete_account(self, name):
        if self.backend == "postgresql":
            postgres().sql("DELETE FROM accounts WHERE name = '%s'" % name, self.db)
        else:
            with sqlite3.connect(os.path.join(self.root, "accounts.db")) as db:
                db.execute("DELETE FROM accounts WHERE name = ?", (name,))

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.root)

    def buy(self, name, password, selid="1"):
        return self.server.post("/dt/getfunbuy.asp", form(password=password, name=name, selid=selid))[1].decode("gbk")

    def test_lockout(self):
        # one account: five failures lock it, even for the right password
        for _ in range(5):
            self.assertEqual(self.buy("alice", "guess"), WRONG_LOGIN)
        self.assertEqual(self.buy("alice", "alice-pw"), LOCKED)
        # one address: failures over several accounts lock the address
        buy = lambda name, password: self.server.post(
            "/dt/getfunbuy.asp", form(password=password, name=name, selid="1"), "127.0.0.2")[1].decode("gbk")
        for account in ("a1", "a2", "a3", "a4", "a5"):
            self.assertEqual(buy(account, "guess"), WRONG_LOGIN)
        self.assertEqual(buy("bob", "bob pw "), LOCKED)

    def test_parallel_guesses_are_counted_before_checking(self):
        # 64 guesses at once from one address: only five are checked, the rest refused at once;
        # the right password after them is refused too
        with concurrent.futures.ThreadPoolExecutor(64) as pool:
            replies = list(pool.map(lambda i: self.buy("alice", "guess%d" % i), range(64)))
        self.assertLessEqual(replies.count(WRONG_LOGIN), 5)
        self.assertEqual(replies.count(WRONG_LOGIN) + replies.count(LOCKED), 64)
        time.sleep(0.5)  # the 64 connections are closed at the server: this one stays within the cap per address
        self.assertEqual(self.buy("alice", "alice-pw"), LOCKED)

    def test_failures_elsewhere_never_lock_the_owner_out(self):
        buy = lambda source, password: self.server.post(
            "/dt/getfunbuy.asp", form(password=password, name="alice", selid="1"), source)[1].decode("gbk")
        for i in range(2, 7):  # one failure from each of five addresses
            self.assertEqual(buy("127.0.0.%d" % i, "guess"), WRONG_LOGIN)
        self.assertTrue(buy("127.0.1.1", "alice-pw").startswith("ok|"))
        self.assertTrue(buy("127.0.0.2", "alice-pw").startswith("ok|"))
        # five from one address lock that address for the account
        for _ in range(5):
            self.assertEqual(buy("127.0.2.1", "guess"), WRONG_LOGIN)
        self.assertEqual(buy("127.0.2.1", "alice-pw"), LOCKED)
        self.assertTrue(buy("127.0.1.1", "alice-pw").startswith("ok|"))
        # 50 failures for the account in all: an address that has not failed waits, and gets in
        with concurrent.futures.ThreadPoolExecutor(9) as pool:
            list(pool.map(lambda a: [buy("127.0.2.%d" % a, "guess") for _ in range(5)], range(3, 12)))
        start = time.monotonic()
        self.assertTrue(buy("127.0.3.1", "alice-pw").startswith("ok|"))
        self.assertGreaterEqual(time.monotonic() - start, 1.5)
        start = time.monotonic()
        self.assertTrue(buy("127.0.0.1", "alice-pw").startswith("ok|"))
        self.assertGreaterEqual(time.monotonic() - start, 1.5)

    def descriptor_token(self, name="bob", password="bob pw ", selid="1"):
        reply = self.buy(name, password, selid)
        self.assertTrue(reply.startswith("ok|"), reply)
        return urllib.parse.parse_qs(urllib.parse.urlsplit(reply[3:]).query)["t"][0]

    def file_url(self, dtoken):
        r, data = self.server.request("GET", "/dt/getdown.asp?t=" + dtoken)
        if r.status != 200:
            return r.status
        return urllib.parse.urlsplit(re.search("<url>(.*?)</url>", data.decode("gbk")).group(1)).path

    def test_tokens_do_not_renew_and_follow_the_account(self):
        dtoken = self.descriptor_token()
        first = self.file_url(dtoken)
        time.sleep(1.1)
        second = self.file_url(dtoken)
        # a descriptor never extends the life of the token it was asked with
        expires = token_fields(dtoken)[2]
        self.assertEqual(token_fields(first.split("/")[1])[2], expires)
        self.assertEqual(token_fields(second.split("/")[1])[2], expires)
        # a file token is no descriptor token: no chain of renewals
        self.assertEqual(self.file_url(first.split("/")[1]), 403)
        self.assertEqual(self.server.request("GET", first)[0].status, 200)
        # the right revoked: neither the descriptor nor the files any more (after a short cache)
        self.assertEqual(self.passwd("bob", "bob pw ", "2").returncode, 0)
        time.sleep(2.5)
        self.assertEqual(self.file_url(dtoken), 403)
        self.assertEqual(self.server.request("GET", first)[0].status, 403)
        # the account deleted
        dtoken = self.descriptor_token("alice", "alice-pw")
        url = self.file_url(dtoken)
        self.delete_account("alice")
        time.sleep(2.5)
        self.assertEqual(self.file_url(dtoken), 403)
        self.assertEqual(self.server.request("GET", url)[0].status, 403)

    def test_links_in_libs_are_not_followed_out(self):
        libs = os.path.join(self.root, "libs")
        os.symlink(os.path.join(self.root, "secret.key"), os.path.join(libs, "evil.lib"))
        os.symlink("java.lib", os.path.join(libs, "inside.lib"))
        os.symlink("../accounts.db", os.path.join(libs, "acc.htm"))
        with open(os.path.join(self.root, "catalogue.ini"), "a", encoding="utf-8") as f:
            f.write("\n[evil]\ntitle=Evil\nid=9\nfile=evil.lib\n"
                    "\n[linked]\ntitle=Linked\nid=8\nfile=inside.lib\nfiles=acc.htm\n")
        time.sleep(1.2)
        # a library file that leaves libs/ is not offered
        self.assertEqual(self.buy("bob", "bob pw ", "9"), UNKNOWN_LIB)
        # a link that stays inside libs/ is served; an accompanying file that leaves it is not,
        # and neither its bytes nor its hash go out
        r, data = self.server.request("GET", "/dt/getdown.asp?t=" + self.descriptor_token(selid="8"))
        text = data.decode("gbk")
        with open(os.path.join(self.root, "accounts.db"), "rb") as f:
            accounts_sha = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(libs, "java.lib"), "rb") as f:
            java = f.read()
        self.assertNotIn(accounts_sha, text)
        self.assertEqual(re.search("<sha256>(.*?)</sha256>", text).group(1), hashlib.sha256(java).hexdigest() + ",")
        urls = [urllib.parse.urlsplit(u).path for u in
                [re.search("<url>(.*?)</url>", text).group(1)] + re.search("<List>(.*?)</List>", text).group(1).split(",")]
        statuses = [self.server.request("GET", u)[:2] for u in urls]
        self.assertEqual([s[0].status for s in statuses], [200, 404])
        self.assertEqual(statuses[0][1], java)
        token = urls[0].split("/")[1]
        for name in ("evil.lib", "secret.key", "accounts.db", "..%2Fsecret.key"):
            with self.subTest(name=name):
                self.assertIn(self.server.request("GET", "/%s/%s" % (token, name))[0].status, (400, 403, 404))

    def test_success_clears_account_failures(self):
        for _ in range(3):
            self.buy("alice", "guess")
        self.assertTrue(self.buy("alice", "alice-pw").startswith("ok|"))
        self.buy("bob", "guess")
        self.assertTrue(self.buy("alice", "alice-pw").startswith("ok|"))

    def test_passwd(self):
        self.assertNotEqual(self.passwd("carol", "pw", "1;2").returncode, 0)
        self.assertNotEqual(self.passwd("ca rol", "pw", "1").returncode, 0)
        self.assertEqual(self.passwd("alice", "new-pw", "1,2").returncode, 0)
        self.assertEqual(self.buy("alice", "alice-pw"), WRONG_LOGIN)
        self.assertTrue(self.buy("alice", "new-pw", "2").startswith("ok|"))

    def test_unreadable_accounts_are_no_wrong_answer(self):
        dtoken = self.descriptor_token()
        path = os.path.join(self.root, "accounts.db")
        with open(path, "wb") as f:
            f.write(b"not a database" * 100)
        time.sleep(2.5)
        self.assertEqual(self.server.post("/dt/getfunbuy.asp", form(password="bob pw ", name="bob", selid="1"))[0].status,
                         503)
        self.assertEqual(self.file_url(dtoken), 503)
        os.remove(path)  # no accounts at all: simply a wrong login
        self.assertEqual(self.buy("bob", "bob pw "), WRONG_LOGIN)

    def test_grant_revoke_disable(self):
        no_rights = lambda: self.buy("alice", "alice-pw", "2")
        self.assertEqual(no_rights(), NOT_ALLOWED)
        self.assertEqual(admin("grant", self.accounts, "alice", "2,4").returncode, 0)
        self.assertTrue(self.buy("alice", "alice-pw", "2").startswith("ok|"))
        dtoken = self.descriptor_token("alice", "alice-pw", "2")
        self.assertEqual(admin("revoke", self.accounts, "alice", "2").returncode, 0)
        self.assertEqual(no_rights(), NOT_ALLOWED)
        self.assertTrue(self.buy("alice", "alice-pw", "4").startswith("ok|"))
        time.sleep(2.5)
        self.assertEqual(self.file_url(dtoken), 403)
        # "*" is all libraries: a single one cannot be taken from it
        refused = admin("revoke", self.accounts, "bob", "2")
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn(b"revoke *", refused.stderr)
        # a disabled account can neither log in nor use a token it already has
        dtoken = self.descriptor_token()
        self.assertEqual(admin("disable", self.accounts, "bob").returncode, 0)
        self.assertEqual(self.buy("bob", "bob pw "), WRONG_LOGIN)
        time.sleep(2.5)
        self.assertEqual(self.file_url(dtoken), 403)
        self.assertEqual(admin("enable", self.accounts, "bob").returncode, 0)
        self.assertTrue(self.buy("bob", "bob pw ").startswith("ok|"))
        for args in (("grant", self.accounts, "nobody", "1"), ("disable", self.accounts, "nobody"),
                     ("grant", self.accounts, "alice", "1;2")):
            with self.subTest(args=args):
                self.assertEqual(admin(*args).returncode, 1)

    def test_signals_end_quickly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                # an idle keep-alive connection must not hold the server
                idle = socket.create_connection(("127.0.0.1", self.server.port))
                idle.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                idle.recv(65536)
                self.server.proc.send_signal(sig)
                self.assertEqual(self.server.proc.wait(3), 0)
                idle.close()
                self.server.stop()
                self.server = Server(self.root)


class SlowClientTest(unittest.TestCase):
    """Clients that send a request a byte at a time hold no worker and do not stop the server."""

    SLOW = 1000

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = self.SLOW + 500
        if soft < want:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))
        self.root = tempfile.mkdtemp(prefix="lexorin-server-")
        make_data(self.root)
        self.server = Server(self.root, ["--trusted-proxy", "127.0.0.9"])
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        self.server.stop()
        shutil.rmtree(self.root)

    def connect(self, source):
        s = socket.socket()
        self.sockets.append(s)
        s.bind((source, 0))
        s.settimeout(10)
        s.connect(("127.0.0.1", self.server.port))
        return s

    @staticmethod
    def closed_by_server(s):
        s.setblocking(False)
        try:
            return s.recv(65536) == b"" or True  # data or an end: the server has answered or closed
        except BlockingIOError:
            return False
        except ConnectionResetError:
            return True
        finally:
            s.setblocking(True)

    def test_thousand_slow_clients(self):
        # Spread over 100 source addresses (10 each), well under the cap per address.
        slow = [self.connect("127.1.%d.%d" % (i // 100 // 10 + 1, i // 10 % 100 + 1)) for i in range(self.SLOW)]
        started = time.monotonic()
        for s in slow:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
        body = self.connect("127.1.200.1")
        body.sendall(b"POST /dt/getfunlib.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nk")
        # A normal client is answered at once. The bound is generous (the machine is shared and
        # busy); what it shows is that the answer does not wait for the slow clients, whose
        # requests could last for ever without a deadline.
        t = time.monotonic()
        r, data = self.server.request("GET", "/myup/tmylib.inf")
        self.assertEqual((r.status, data), (200, b"[upgrade]\nversion=5.0\n"))
        self.assertLess(time.monotonic() - t, 5)
        # One byte every two seconds keeps every slow client alive past any per-read time-out,
        # but not past the deadline of its request head (10 s) or body (10 s + 1 s per KiB).
        checked_alive = False
        while time.monotonic() - started < 13:
            time.sleep(2)
            for s in slow:
                try:
                    s.send(b"a")
                except OSError:
                    pass
            if not checked_alive and time.monotonic() - started > 6:
                checked_alive = True
                self.assertFalse(any(self.closed_by_server(s) for s in slow[:50]))
                r, _ = self.server.request("GET", "/")
                self.assertEqual(r.status, 200)
        self.assertTrue(checked_alive)
        self.assertTrue(all(self.closed_by_server(s) for s in slow + [body]))

    def test_connections_per_address(self):
        capped = [self.connect("127.2.0.1") for _ in range(64)]
        time.sleep(0.3)
        self.assertFalse(any(self.closed_by_server(s) for s in capped))
        extra = self.connect("127.2.0.1")
        self.assertIn(b" 503 ", extra.recv(4096))
        # another address, and a trusted proxy with more than the cap, are served
        self.assertEqual(self.server.request("GET", "/", source="127.2.0.2")[0].status, 200)
        proxied = [self.connect("127.0.0.9") for _ in range(80)]
        time.sleep(0.3)
        self.assertFalse(any(self.closed_by_server(s) for s in proxied))
        self.assertEqual(self.server.request("GET", "/", source="127.0.0.9")[0].status, 200)


class PostgresLifecycleTest(LifecycleTest):
    """The same cases with the accounts and the failed logins in PostgreSQL."""
    backend = "postgresql"
    # not about the accounts
    test_links_in_libs_are_not_followed_out = None
    test_signals_end_quickly = None
    test_unreadable_accounts_are_no_wrong_answer = None  # the database restart of MultiInstanceTest

    def test_schema_and_start(self):
        tables = postgres().sql("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables"
                                " WHERE table_schema = 'public'", self.db).strip()
        self.assertEqual(tables, "accounts,downloads,grants,lexorin_schema,login_failures")
        # a second server on the same database leaves the schema as it is
        second = Server(self.root, self.args)
        second.stop()
        self.assertEqual(postgres().sql("SELECT count(*) FROM lexorin_schema", self.db).strip(), "1")
        # no database: one line and exit status 1, before listening
        dead = "postgresql://postgres@/nothing?host=%s&port=%d" % (postgres().dir, free_port())
        p = subprocess.run([SERVER, "--data", self.root, "--listen", "127.0.0.1:0", "--accounts", dead],
                           capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"")
        self.assertEqual(len(p.stderr.decode().strip().splitlines()), 1, p.stderr)
        self.assertIn("cannot connect to the accounts database", p.stderr.decode())
        # [accounts] url= of server.ini is taken like --accounts
        with open(os.path.join(self.root, "server.ini"), "w") as f:
            f.write("[accounts]\nurl=%s\npool=2\n" % self.accounts)
        self.server.stop()
        self.server = Server(self.root)
        self.assertTrue(self.buy("alice", "alice-pw").startswith("ok|"))
        self.assertEqual(passwd(self.root, "dave", "dave-pw", "2").returncode, 0)
        self.assertTrue(self.buy("dave", "dave-pw", "2").startswith("ok|"))
        self.assertFalse(os.path.exists(os.path.join(self.root, "accounts.db")))

    def test_migrate(self):
        old = tempfile.mkdtemp(prefix="lexorin-server-")
        try:
            self.assertEqual(passwd(old, "carol", "carol-pw", "2,4").returncode, 0)
            self.assertEqual(passwd(old, "alice", "other-pw", "2").returncode, 0)
            self.assertEqual(admin("disable", old, "alice").returncode, 0)
            for _ in range(2):  # a second run changes nothing
                p = admin("migrate", old, self.accounts)
                self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(postgres().sql("SELECT name || ':' || disabled || ':' || (SELECT string_agg(library, ','"
                                            " ORDER BY library) FROM grants WHERE account = name) FROM accounts"
                                            " ORDER BY name", self.db).split(),
                             ["alice:true:2", "bob:false:*", "carol:false:2,4"])
            self.assertTrue(self.buy("carol", "carol-pw", "4").startswith("ok|"))
            self.assertEqual(self.buy("alice", "other-pw", "2"), WRONG_LOGIN)
        finally:
            shutil.rmtree(old)


class MultiInstanceTest(unittest.TestCase):
    """Two instances on one PostgreSQL behind the shipped nginx configuration."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("nginx") and not os.path.exists("/usr/sbin/nginx"):
            raise unittest.SkipTest("nginx is not installed")
        cls.pg = postgres()
        cls.db = cls.pg.new_database()
        cls.accounts = cls.pg.url(cls.db)
        cls.root = tempfile.mkdtemp(prefix="lexorin-server-")
        cls.addClassCleanup(shutil.rmtree, cls.root)
        cls.files = make_data(cls.root, cls.accounts)
        args = ["--accounts", cls.accounts, "--trusted-proxy", "127.0.0.1", "--accel-redirect", "/_libs/"]
        cls.a = Server(cls.root, args)
        cls.addClassCleanup(cls.a.stop)
        os.rename(os.path.join(cls.root, "server.log"), os.path.join(cls.root, "a.log"))
        cls.b = Server(cls.root, args)
        cls.addClassCleanup(cls.b.stop)
        cls.nginx_dir = os.path.join(cls.root, "nginx")
        os.makedirs(cls.nginx_dir)
        cls.port = free_port()
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server", "deploy",
                               "nginx.conf")) as f:
            conf = f.read()
        n = cls.nginx_dir
        for old, new in (("worker_processes auto;", "worker_processes 1;" + (" user root;" if os.geteuid() == 0 else "")),
                         ("/run/nginx-lexorin.pid", n + "/nginx.pid"),
                         ("/var/log/nginx/", n + "/"),
                         ("listen 80;", "listen 127.0.0.1:%d;" % cls.port),
                         ("server 127.0.0.1:8081;", "server 127.0.0.1:%d;" % cls.a.port),
                         ("server 127.0.0.1:8082;", "server 127.0.0.1:%d;" % cls.b.port),
                         ("/var/lib/lexorin-server/libs/", cls.root + "/libs/"),
                         ("\nhttp {", "\nhttp {\n" + "".join("%s_temp_path %s/%s;\n" % (t, n, t) for t in
                                                          ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")))):
            assert old in conf, old
            conf = conf.replace(old, new)
        with open(os.path.join(n, "nginx.conf"), "w") as f:
            f.write(conf)
        cls.nginx = subprocess.Popen(["nginx", "-c", os.path.join(n, "nginx.conf"), "-g", "daemon off;"],
                                     stderr=subprocess.PIPE)
        cls.addClassCleanup(cls.stop_nginx)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", cls.port), timeout=1).close()
                break
            except OSError:
                if cls.nginx.poll() is not None:
                    raise AssertionError("nginx did not start: " + cls.nginx.stderr.read().decode())
                time.sleep(0.05)
        cls.front = Server.__new__(Server)
        cls.front.port = cls.port

    @classmethod
    def stop_nginx(cls):
        cls.nginx.terminate()
        cls.nginx.wait(30)
        cls.nginx.stderr.close()

    def buy(self, server, name, password, selid="1", source=None, forwarded=None):
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        if forwarded:
            headers["X-Forwarded-For"] = forwarded
        r, data = server.request("POST", "/dt/getfunbuy.asp", form(password=password, name=name, selid=selid).encode(),
                                 headers, source)
        return r.status, data.decode("gbk", "replace")

    def file_paths(self, server, reply):
        url = urllib.parse.urlsplit(reply[3:])
        r, data = server.request("GET", url.path + "?" + url.query)
        self.assertEqual(r.status, 200)
        text = data.decode("gbk")
        return [urllib.parse.urlsplit(u).path for u in
                [re.search("<url>(.*?)</url>", text).group(1)] + re.search("<List>(.*?)</List>", text).group(1).split(",")]

    def test_tokens_cross_instances_and_files_go_out_through_nginx(self):
        status, reply = self.buy(self.a, "bob", "bob pw ")
        self.assertTrue(reply.startswith("ok|"), reply)
        paths = self.file_paths(self.b, reply)  # issued by a, described by b
        # an instance answers the file with the internal location, no bytes of its own
        r, data = self.b.request("GET", paths[0])
        self.assertEqual((r.status, r.getheader("X-Accel-Redirect"), data), (200, "/_libs/delphi.lib", b""))
        # through nginx: addresses name nginx, nginx sends the bytes
        status, reply = self.buy(self.front, "bob", "bob pw ")
        self.assertTrue(reply.startswith("ok|http://127.0.0.1:%d/" % self.port), reply)
        paths = self.file_paths(self.front, reply)
        for path, name in zip(paths, ("delphi.lib", "pic.gif", "intro.htm")):
            r, data = self.front.request("GET", path)
            self.assertEqual((r.status, r.getheader("X-Accel-Redirect")), (200, None))
            self.assertEqual(data, self.files[name])
        # a made-up token gets nothing from nginx either, and the internal location is closed
        self.assertEqual(self.front.request("GET", "/x.y/delphi.lib")[0].status, 403)
        self.assertEqual(self.front.request("GET", "/_libs/delphi.lib")[0].status, 404)
        # caching: pages for long, the upgrade announcement never
        r, _ = self.front.request("GET", "/index.html")
        self.assertIn("max-age=604800", r.getheader("Cache-Control"))
        r, _ = self.front.request("GET", "/myup/tmylib.inf")
        self.assertEqual(r.getheader("Cache-Control"), "no-cache")
        downloads = int(self.pg.sql("SELECT count(*) FROM downloads WHERE account = 'bob'", self.db))
        self.assertGreaterEqual(downloads, 4)

    def test_one_lockout_for_all_instances(self):
        # five failures from one client through nginx, spread over both instances
        for _ in range(5):
            self.assertEqual(self.buy(self.front, "alice", "guess", source="127.0.5.1"), (200, WRONG_LOGIN))
        self.assertEqual(self.buy(self.front, "alice", "alice-pw", source="127.0.5.1"), (200, LOCKED))
        for server in (self.a, self.b):  # as each instance hears it from nginx
            self.assertEqual(self.buy(server, "alice", "alice-pw", forwarded="127.0.5.1"), (200, LOCKED))
        self.assertTrue(self.buy(self.front, "alice", "alice-pw", source="127.0.5.2")[1].startswith("ok|"))
        # the header counts only from the trusted proxy: others cannot dodge the lock or aim it
        self.assertEqual(self.buy(self.a, "alice", "alice-pw", source="127.0.0.7", forwarded="127.0.5.9")[1][:3], "ok|")
        for _ in range(5):
            self.buy(self.b, "alice", "guess", source="127.0.0.8", forwarded="127.0.5.3")
        self.assertEqual(self.buy(self.a, "alice", "alice-pw", source="127.0.0.8", forwarded="127.0.5.4")[1], LOCKED)
        self.assertEqual(self.buy(self.front, "alice", "alice-pw", source="127.0.5.3")[1][:3], "ok|")
        # 64 guesses at once from one client, half at each instance: five are checked at most
        with concurrent.futures.ThreadPoolExecutor(64) as pool:
            replies = list(pool.map(lambda i: self.buy((self.a, self.b)[i % 2], "alice", "guess%d" % i,
                                                       forwarded="127.0.5.6")[1], range(64)))
        self.assertLessEqual(replies.count(WRONG_LOGIN), 5)
        self.assertEqual(replies.count(WRONG_LOGIN) + replies.count(LOCKED), 64)
        # a client's own X-Forwarded-For is replaced by nginx
        self.assertEqual(self.buy(self.front, "alice", "alice-pw", source="127.0.5.1", forwarded="127.0.5.5")[1],
                         LOCKED)

    def test_client_address(self):
        ip = lambda server, source, forwarded: re.search(
            "<body>(.*)</body>", server.request("GET", "/getip.asp", headers={"X-Forwarded-For": forwarded}
                                                if forwarded else None, source=source)[1].decode()).group(1)
        cases = [  # peer, header, the address the server takes
            (self.a, None, "203.0.113.9", "203.0.113.9"),
            (self.a, None, "198.51.100.1, 203.0.113.9", "203.0.113.9"),
            (self.b, None, "2001:db8::7", "2001:db8::7"),
            (self.a, None, "203.0.113.9, not-an-address", "127.0.0.1"),
            (self.a, None, "", "127.0.0.1"),
            (self.a, "127.0.0.7", "203.0.113.9", "127.0.0.7"),  # not a trusted proxy
            (self.front, "127.0.5.8", "203.0.113.9", "127.0.5.8"),  # nginx replaces the client's header
        ]
        for server, source, forwarded, expected in cases:
            with self.subTest(forwarded=forwarded, source=source):
                self.assertEqual(ip(server, source, forwarded), expected)

    def test_revoke_on_one_stops_the_other(self):
        self.assertEqual(passwd(self.accounts, "erin", "erin-pw", "1,2").returncode, 0)
        status, reply = self.buy(self.a, "erin", "erin-pw", "2")
        paths = self.file_paths(self.a, reply)
        self.assertEqual(self.b.request("GET", paths[0])[0].status, 200)
        self.assertEqual(admin("revoke", self.accounts, "erin", "2").returncode, 0)
        time.sleep(2.5)
        for server in (self.a, self.b, self.front):
            self.assertEqual(server.request("GET", paths[0])[0].status, 403)

    def test_database_restart(self):
        self.assertEqual(passwd(self.accounts, "frank", "frank-pw", "1").returncode, 0)
        status, reply = self.buy(self.front, "frank", "frank-pw")
        paths = self.file_paths(self.front, reply)
        self.pg.stop()
        try:
            time.sleep(2.5)  # past the rights cache
            statuses = []
            for server in (self.a, self.b, self.front, self.a, self.b):
                statuses.append(self.buy(server, "frank", "frank-pw")[0])
                statuses.append(server.request("GET", paths[0])[0].status)
                statuses.append(server.request("GET", urllib.parse.urlsplit(reply[3:]).path + "?"
                                               + urllib.parse.urlsplit(reply[3:]).query)[0].status)
            self.assertEqual(set(statuses), {503})
        finally:
            self.pg.start()
        for server in (self.a, self.b, self.front, self.a, self.b):
            self.assertEqual(self.buy(server, "frank", "frank-pw")[1][:3], "ok|")
            self.assertEqual(server.request("GET", paths[0])[0].status, 200)


if __name__ == "__main__":
    unittest.main()
