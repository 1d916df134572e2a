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


def make_data(root):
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
        passwd(root, account, password, ids)
    return files


def passwd(root, account, password, ids):
    return subprocess.run([SERVER, "passwd", root, account, ids], input=(password + "\n").encode(),
                          capture_output=True)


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
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="lexorin-server-")
        make_data(self.root)
        self.server = Server(self.root)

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
        self.server.stop()
        self.server = Server(self.root)
        for account in ("a1", "a2", "a3", "a4", "a5"):
            self.assertEqual(self.buy(account, "guess"), WRONG_LOGIN)
        self.assertEqual(self.buy("bob", "bob pw "), LOCKED)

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
        self.assertEqual(passwd(self.root, "bob", "bob pw ", "2").returncode, 0)
        time.sleep(2.5)
        self.assertEqual(self.file_url(dtoken), 403)
        self.assertEqual(self.server.request("GET", first)[0].status, 403)
        # the account deleted
        dtoken = self.descriptor_token("alice", "alice-pw")
        url = self.file_url(dtoken)
        with sqlite3.connect(os.path.join(self.root, "accounts.db")) as db:
            db.execute("DELETE FROM accounts WHERE name = 'alice'")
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
        self.assertNotEqual(passwd(self.root, "carol", "pw", "1;2").returncode, 0)
        self.assertNotEqual(passwd(self.root, "ca rol", "pw", "1").returncode, 0)
        self.assertEqual(passwd(self.root, "alice", "new-pw", "1,2").returncode, 0)
        self.assertEqual(self.buy("alice", "alice-pw"), WRONG_LOGIN)
        self.assertTrue(self.buy("alice", "new-pw", "2").startswith("ok|"))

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


if __name__ == "__main__":
    unittest.main()
