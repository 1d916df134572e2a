#!/usr/bin/env python3
"""Compiles every example of the C library source with gcc -std=c11 -Wall -Wextra -Werror
(records marked "posix" also with -D_POSIX_C_SOURCE=200809L), runs it and compares what it
prints with the output recorded beside it.

usage: check_clib.py SOURCE_DIR_OR_FILE [NAME ...]
With names, only those functions are checked. Exit status 0 when every example compiles and
prints exactly its recorded output."""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_examples import lines, report, selected  # noqa: E402

CFLAGS = ["-std=c11", "-Wall", "-Wextra", "-Werror"]
POSIX = "-D_POSIX_C_SOURCE=200809L"


def compile_one(item, workroot):
    fname, fn = item
    d = tempfile.mkdtemp(prefix="ex", dir=workroot)
    src = os.path.join(d, "ex.c")
    with open(src, "w", encoding="utf-8") as fh:
        fh.write(lines(fn["example"]) + "\n")
    flags = CFLAGS + ([POSIX] if fn.get("posix") else [])
    c = subprocess.run(["gcc", *flags, "-o", os.path.join(d, "ex"), src, "-lm"],
                       capture_output=True, text=True, errors="replace", cwd=d)
    if c.returncode != 0:
        return d, f"{fn['name']} ({fname}): does not compile:\n{c.stdout}{c.stderr}"
    return d, None


def run_one(item, d):
    fname, fn = item
    try:
        # each example gets its own empty folder as working directory: files it makes stay there
        r = subprocess.run([os.path.join(d, "ex")], capture_output=True, cwd=d, timeout=20,
                           stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return f"{fn['name']} ({fname}): timed out"
    got = r.stdout.decode("utf-8", "replace").rstrip("\n")
    want = lines(fn.get("output", "")).rstrip("\n")
    # an example that shows exit() or abort() records the status it ends with
    if r.returncode != fn.get("exitcode", 0):
        return f"{fn['name']} ({fname}): exit status {r.returncode}\n{got}"
    if got != want:
        return f"{fn['name']} ({fname}): prints something else\n--- recorded\n{want}\n--- printed\n{got}"
    return None


def main():
    funcs = selected(sys.argv, __doc__)
    if funcs is None:
        return 2
    failures = []
    jobs = max(2, os.cpu_count() or 2)
    with tempfile.TemporaryDirectory() as root:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as ex:
            built = list(ex.map(lambda it: compile_one(it, root), funcs))
            runnable = []
            for item, (d, err) in zip(funcs, built):
                if err:
                    failures.append(err)
                else:
                    runnable.append((item, d))
            for res in ex.map(lambda p: run_one(*p), runnable):
                if res:
                    failures.append(res)
    return report(len(funcs), failures)


if __name__ == "__main__":
    sys.exit(main())
