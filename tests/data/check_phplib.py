#!/usr/bin/env python3
"""Runs every example of the PHP library with php and compares what it prints with the
output recorded beside it.

usage: check_phplib.py SOURCE_DIR_OR_FILE [NAME ...]
With names, only those functions are checked. An example fails when it prints anything else,
when PHP reports any warning, notice or deprecation, when it exits with an error, when its
output shows the path of its temporary folder, or when it leaves files behind there. The
default time zone is set to an unusual zone so that an example relying on the machine's zone
instead of naming its own shows up. Exit status 0 when every example passes."""
import concurrent.futures
import os
import pathlib
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_examples import lines, report, selected  # noqa: E402

PHP = os.environ.get("PHP", "php")
# every diagnostic goes to stderr, where any text at all counts as a failure
PHP_ARGS = ["-d", "error_reporting=-1", "-d", "display_errors=stderr", "-d", "display_startup_errors=1",
            "-d", "log_errors=0", "-d", "html_errors=0", "-d", "date.timezone=Pacific/Chatham"]


def check(item, workroot):
    fname, fn = item
    name = fn["name"]
    code = lines(fn["example"])
    if not code.startswith("<?php"):
        return f"{name} ({fname}): the example does not start with <?php"
    d = pathlib.Path(tempfile.mkdtemp(prefix="ex", dir=workroot))
    tmp = d / "tmp"
    tmp.mkdir()
    src = d / "ex.php"
    src.write_text(code + "\n", encoding="utf-8")
    env = dict(os.environ, TMPDIR=str(tmp), LC_ALL="C.UTF-8")
    try:
        r = subprocess.run([PHP, *PHP_ARGS, str(src)], capture_output=True, cwd=tmp, env=env,
                           timeout=30, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return f"{name} ({fname}): timed out"
    got = r.stdout.decode("utf-8", "replace").replace("\r\n", "\n").rstrip("\n")
    err = r.stderr.decode("utf-8", "replace").strip()
    want = lines(fn.get("output", "")).rstrip("\n")
    if err or r.returncode != 0:
        return f"{name} ({fname}): php exits with {r.returncode} and reports:\n{err}\n--- printed\n{got}"
    if got != want:
        return f"{name} ({fname}): prints something else\n--- recorded\n{want}\n--- printed\n{got}"
    if str(d) in got:
        return f"{name} ({fname}): prints an absolute path"
    left = sorted(p.name for p in tmp.iterdir())
    if left:
        return f"{name} ({fname}): leaves files behind in its temporary folder: {', '.join(left)}"
    return None


def main():
    funcs = selected(sys.argv, __doc__)
    if funcs is None:
        return 2
    failures = []
    with tempfile.TemporaryDirectory() as root:
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as ex:
            for res in ex.map(lambda it: check(it, root), funcs):
                if res:
                    failures.append(res)
    # a source that yields no example at all is itself a failure
    return report(len(funcs), failures) or (0 if funcs else 1)


if __name__ == "__main__":
    sys.exit(main())
