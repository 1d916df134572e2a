#!/usr/bin/env python3
"""Compiles every example of a library source with fpc -Mdelphi, runs it and
compares what it prints with the output recorded beside it.

usage: check_examples.py SOURCE_DIR_OR_FILE [NAME ...]
With names, only those functions are checked. Exit status 0 when every example
compiles and prints exactly its recorded output.

Most of the time of one check goes into starting the compiler and the linker, so
examples that use the same units are compiled together: each becomes a unit whose
main block is the procedure Run, and one driver program calls the Run named on its
command line. Only a pass counts there; an example that fails in a batch (or whose
batch does not compile) is checked again on its own, and that result is the one
reported. Examples that depend on being the program itself (thread or widestring
managers, the command line) are always checked on their own."""
import concurrent.futures
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

BATCH = 32
ALONE = re.compile(r"cthreads|cwstring|ParamStr|ParamCount|FindCmdLineSwitch|\blabel\b|\bRun\b", re.I)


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


def selected(argv, usage):
    """The functions of the source named by argv[1], only those named after it when any are;
    None (after printing the usage) when no source is given."""
    if len(argv) < 2:
        print(usage)
        return None
    funcs = load(argv[1])
    only = set(argv[2:])
    return [f for f in funcs if f[1]["name"] in only] if only else funcs


def report(total, failures):
    """Prints every failure and the closing count; the exit status of a check."""
    for f in failures:
        print("FAIL:", f, "\n")
    print(f"{total - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


def compare(name, fname, stdout, fn):
    got = stdout.decode("utf-8", "replace").replace("\r\n", "\n").rstrip("\n")
    want = lines(fn.get("output", "")).rstrip("\n")
    if got != want:
        return f"{name} ({fname}): prints something else\n--- recorded\n{want}\n--- printed\n{got}"
    return None


def as_unit(fn, unit):
    """The example as a unit with its main block in the procedure Run, or None when its shape is
    not the plain 'program X; ... begin ... end.' that the conversion relies on."""
    ex = lines(fn["example"]).split("\n")
    text = "\n".join(ex)
    if ALONE.search(text) or not re.match(r"\s*program\s+\w+\s*;\s*$", ex[0], re.I) \
            or ex[-1].strip() != "end.":
        return None
    mains = [i for i, l in enumerate(ex) if l.rstrip() == "begin"]
    if not mains:
        return None
    main = mains[-1]
    body = ex[1:main]
    i = 0
    while i < len(body) and body[i].strip().startswith("{$"):
        i += 1
    return "\n".join([f"unit {unit};"] + body[:i] + ["interface", "procedure Run;", "implementation"]
                     + body[i:] + ["procedure Run;"] + ex[main:-1] + ["end;", "end."]) + "\n"


def uses_key(fn):
    m = re.search(r"^\s*uses\s+([^;]*);", lines(fn["example"]), re.M | re.I)
    return re.sub(r"\s+", "", m.group(1)).lower() if m else ""


def check_batch(items, workroot):
    """Returns the items that did not pass in the batch; they are checked again on their own."""
    d = tempfile.mkdtemp(prefix="batch", dir=workroot)
    units = []
    for k, (fname, fn) in enumerate(items):
        unit = f"ex{k:04d}"
        with open(os.path.join(d, unit + ".pas"), "w", encoding="utf-8") as fh:
            fh.write(as_unit(fn, unit))
        units.append(unit)
    with open(os.path.join(d, "drv.pas"), "w", encoding="utf-8") as fh:
        fh.write("\n".join(["program drv;", "{$mode delphi}", "uses " + ", ".join(units) + ";",
                            "var n, code: Integer;", "begin", "  Val(ParamStr(1), n, code);", "  case n of"]
                           + [f"    {k}: {u}.Run;" for k, u in enumerate(units)] + ["  end;", "end."]) + "\n")
    c = subprocess.run(["fpc", "-Mdelphi", "-v0", "-FE" + d, os.path.join(d, "drv.pas")],
                       capture_output=True, text=True, errors="replace", cwd=d)
    if c.returncode != 0:
        return list(items)
    again = []
    for k, item in enumerate(items):
        run_dir = os.path.join(d, f"run{k}")  # each example gets a clean folder for its files
        os.mkdir(run_dir)
        try:
            r = subprocess.run([os.path.join(d, "drv"), str(k)], capture_output=True, cwd=run_dir,
                               timeout=20, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            again.append(item)
            continue
        if compare(item[1]["name"], item[0], r.stdout, item[1]):
            again.append(item)
    return again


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
    return compare(name, fname, r.stdout, fn)


def main():
    funcs = selected(sys.argv, __doc__)
    if funcs is None:
        return 2
    groups, alone = {}, []
    for it in funcs:
        if as_unit(it[1], "probe") is None:
            alone.append(it)
        else:
            groups.setdefault(uses_key(it[1]), []).append(it)
    batches = [g[i:i + BATCH] for g in groups.values() for i in range(0, len(g), BATCH)]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as ex:
            for again in ex.map(lambda b: check_batch(b, root), batches):
                alone.extend(again)
            for res in ex.map(lambda it: check(it, root), alone):
                if res:
                    failures.append(res)
    return report(len(funcs), failures)


if __name__ == "__main__":
    sys.exit(main())
