#!/usr/bin/env python3
"""Compiles every example of the Java library with javac, runs it with java and compares
what it prints with the output recorded beside it.

usage: check_javalib.py SOURCE_DIR_OR_FILE [NAME ...]
With names, only those methods are checked. Every example is a class Main with main; each
is moved into a package of its own so that one javac call compiles them all. A JVM takes far
longer to start than an example takes to run, so a small runner class calls the examples one
after another in a few JVMs, each example's System.out going to a file of its own; an example
that stops its runner (a crash, a hang, System.exit) is run again alone with plain `java`, which
is also what tells the faulty one apart; an example that calls System.exit runs alone from the
start. Exit status 0 when every example compiles and prints exactly its recorded output."""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_examples import lines, report, selected  # noqa: E402

ENDS_JVM = re.compile(r"\bSystem\.exit\s*\(|\.halt\s*\(")
JVM_FLAGS = ["-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-Xshare:auto", "-Xss4m",
             "-Dfile.encoding=UTF-8", "-Duser.language=en", "-Duser.country=US", "-Duser.timezone=UTC"]

# Runs ex<N>.Main.main for every N on the command line; what an example prints goes to
# out/<N>.txt, an exception that escapes it to out/<N>.err.
RUNNER = r"""
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
public class Runner {
    public static void main(String[] args) throws Exception {
        PrintStream orig = System.out;
        java.util.Locale locale = java.util.Locale.getDefault();
        Path out = Paths.get(args[0]);
        for (int k = 1; k < args.length; k++) {
            String n = args[k];
            ByteArrayOutputStream buf = new ByteArrayOutputStream();
            PrintStream ps = new PrintStream(buf, true, StandardCharsets.UTF_8);
            System.setOut(ps);
            String err = null;
            try {
                Class.forName("ex" + n + ".Main").getMethod("main", String[].class)
                    .invoke(null, (Object) new String[0]);
            } catch (java.lang.reflect.InvocationTargetException e) {
                StringWriter w = new StringWriter();
                e.getCause().printStackTrace(new PrintWriter(w));
                err = w.toString();
            } finally {
                ps.flush();
                System.setOut(orig);
                java.util.Locale.setDefault(locale);
            }
            Files.write(out.resolve(n + ".txt"), buf.toByteArray());
            if (err != null)
                Files.writeString(out.resolve(n + ".err"), err);
        }
    }
}
"""


def write_sources(funcs, root):
    """One package ex<N> per example: returns the source path of each."""
    paths = []
    for i, (_, fn) in enumerate(funcs):
        d = os.path.join(root, "src", f"ex{i}")
        os.makedirs(d)
        p = os.path.join(d, "Main.java")
        with open(p, "w", encoding="utf-8") as fh:
            # on the first line, so that compiler messages give the example's own line numbers
            fh.write(f"package ex{i}; " + lines(fn["example"]) + "\n")
        paths.append(p)
    return paths


def javac(paths, out):
    return subprocess.run(["javac", "-encoding", "UTF-8", "-nowarn", "-Xmaxerrs", "10000",
                           "-d", out, *paths], capture_output=True, text=True, errors="replace")


def compile_all(funcs, root):
    """Compiles every example; returns {index: compiler message} of those that do not compile."""
    paths = write_sources(funcs, root)
    runner = os.path.join(root, "src", "Runner.java")
    with open(runner, "w", encoding="utf-8") as fh:
        fh.write(RUNNER)
    out = os.path.join(root, "classes")
    # Tell the faulty examples apart by the file each message names, then compile the rest again
    # so that one broken example does not hide the others. javac stops after syntax errors
    # before it checks types, so a second round can name examples the first did not.
    bad = {}
    rest = list(range(len(paths)))
    while True:
        c = javac([paths[i] for i in rest] + [runner], out)
        if c.returncode == 0:
            return bad
        text = c.stdout + c.stderr
        found = {}
        current = None
        for line in text.splitlines():
            m = re.search(r"[/\\]ex(\d+)[/\\]Main\.java:\d+:", line)
            if m:
                current = int(m.group(1))
                found[current] = found.get(current, "") + line + "\n"
            elif current is not None:
                found[current] += line + "\n"
        if not found:
            for i in rest:
                bad[i] = text
            return bad
        bad.update(found)
        rest = [i for i in rest if i not in found]
        if not rest:
            return bad


def compare(name, got, want):
    got = got.replace("\r\n", "\n").rstrip("\n")
    want = want.rstrip("\n")
    if got != want:
        return f"{name}: prints something else\n--- recorded\n{want}\n--- printed\n{got}"
    return None


def run_alone(i, fn, root):
    """One example in a JVM of its own, in a folder of its own."""
    name = fn["name"]
    work = os.path.join(root, "run", f"ex{i}")
    os.makedirs(work, exist_ok=True)
    try:
        r = subprocess.run(["java", *JVM_FLAGS, "-cp", os.path.join(root, "classes"), f"ex{i}.Main"],
                           capture_output=True, cwd=work, timeout=60, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return f"{name}: timed out"
    if r.returncode != 0:
        return f"{name}: exits with {r.returncode}\n" + r.stderr.decode("utf-8", "replace")
    return compare(name, r.stdout.decode("utf-8", "replace"), lines(fn.get("output", "")))


def run_batch(batch, root, k):
    """Examples [(index, fn)] in one runner JVM; those it did not finish run again alone."""
    out = os.path.join(root, "out")
    work = os.path.join(root, "run", f"batch{k}")
    os.makedirs(work, exist_ok=True)
    try:
        subprocess.run(["java", *JVM_FLAGS, "-cp", os.path.join(root, "classes"), "Runner", out,
                        *[str(i) for i, _ in batch]],
                       capture_output=True, cwd=work, timeout=120, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        pass
    results = []
    for i, fn in batch:
        txt = os.path.join(out, f"{i}.txt")
        err = os.path.join(out, f"{i}.err")
        if not os.path.exists(txt):
            results.append(run_alone(i, fn, root))
        elif os.path.exists(err):
            with open(err, encoding="utf-8", errors="replace") as fh:
                results.append(f"{fn['name']}: throws\n{fh.read()}")
        else:
            with open(txt, encoding="utf-8", errors="replace") as fh:
                results.append(compare(fn["name"], fh.read(), lines(fn.get("output", ""))))
    return results


def main():
    funcs = selected(sys.argv, __doc__)
    if funcs is None:
        return 2
    failures = []
    with tempfile.TemporaryDirectory() as root:
        bad = compile_all(funcs, root)
        for i in sorted(bad):
            failures.append(f"{funcs[i][1]['name']}: does not compile:\n{bad[i]}")
        todo = [(i, fn) for i, (_, fn) in enumerate(funcs) if i not in bad]
        # an example that ends the JVM would stop its runner and send every example after it
        # in that batch to a JVM of its own, so it gets one from the start
        alone = [(i, fn) for i, fn in todo if ENDS_JVM.search(lines(fn["example"]))]
        todo = [(i, fn) for i, fn in todo if not ENDS_JVM.search(lines(fn["example"]))]
        os.makedirs(os.path.join(root, "out"))
        jobs = max(2, os.cpu_count() or 2)
        batches = [todo[k::jobs] for k in range(jobs)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as ex:
            for results in ex.map(lambda kb: run_batch(kb[1], root, kb[0]), enumerate(batches)):
                failures.extend(r for r in results if r)
            for res in ex.map(lambda ifn: run_alone(ifn[0], ifn[1], root), alone):
                if res:
                    failures.append(res)
    return report(len(funcs), failures)


if __name__ == "__main__":
    sys.exit(main())
