#!/usr/bin/env python3
"""Compiles every example of a library source with fpc -Mdelphi, runs it and
compares what it prints with the output recorded beside it.

usage: check_examples.py SOURCE_DIR_OR_FILE [NAME ...]
With names, only those functions are checked. Exit status 0 when every example
compiles and prints exactly its recorded output."""
import concurrent.futures
import json
import os
import pathlib
import subprocess
import sys
import tempfile


def load(src):
    p = pathlib.Path(src)
    files = sorted(p.glob("*.json")) if p.is_dir() else [p]
    funcs = []
    for f in files:
        doc = json.loads(f.read_text(encoding="utf-8"))
        for fn in doc.get("functions", []):
            funcs.append((f.name, fn))
    return funcs


def lines(v):
    if isinstance(v, list):
        return "\n".join(v)
    return v or ""


def check(item, workroot):
    fname, fn = item
    name = fn["name"]
    d = tempfile.mkdtemp(prefix="ex", dir=workroot)
    src = os.path.join(d, "ex.pas")
    with open(src, "w", encoding="utf-8") as fh:
        fh.write(lines(fn["example"]) + "\n")
    c = subprocess.run(["fpc", "-Mdelphi", "-v0", "-FE" + d, src],
                       capture_output=True, text=True, errors="replace", cwd=d)
    if c.returncode != 0:
        return f"{name} ({fname}): does not compile:\n{c.stdout}{c.stderr}"
    try:
        r = subprocess.run([os.path.join(d, "ex")], capture_output=True, cwd=d,
                           timeout=20, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return f"{name} ({fname}): timed out"
    got = r.stdout.decode("utf-8", "replace").replace("\r\n", "\n").rstrip("\n")
    want = lines(fn.get("output", "")).rstrip("\n")
    if got != want:
        return f"{name} ({fname}): prints something else\n--- recorded\n{want}\n--- printed\n{got}"
    return None


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    funcs = load(sys.argv[1])
    only = set(sys.argv[2:])
    if only:
        funcs = [f for f in funcs if f[1]["name"] in only]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as ex:
            for res in ex.map(lambda it: check(it, root), funcs):
                if res:
                    failures.append(res)
    for f in failures:
        print("FAIL:", f, "\n")
    print(f"{len(funcs) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
