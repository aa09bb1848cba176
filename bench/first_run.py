#!/usr/bin/env python3
"""How long the two commands take on a fresh clone: the demo's first run and a later one, on
each target, and the whole test command, as CI runs it.

Usage: bench/first_run.py [--parts demo-native,demo-win32,test] [--record] [--json OUT.json] [--markdown OUT.md]

Called by scripts/bench.sh for `--only firstrun`, never by default: it builds everything
afresh, and the test command alone takes several minutes. Each part clones this repository's
committed HEAD into a folder of its own (nothing of this tree's builds, Wine prefixes or clips
comes along), runs the command there with a fresh HOME and TMPDIR, and times it from start to
exit; a demo's second run in the same clone is its later run. One run each: a row's n is 1.
Nothing here judges a figure.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the shared harness: tables, the machine, writing and recording)

SECTION = "10 first run"
PARTS = ("demo-native", "demo-win32", "test")


def clone(work):
    folder = tempfile.mkdtemp(prefix="clone-", dir=work)
    subprocess.run(["git", "clone", "--quiet", "--no-local", bench.ROOT, folder], check=True)
    return folder


def timed(table, folder, command, figure, target, what, log):
    """Runs `command` in `folder` with a home of its own; one row with its time in seconds."""
    home = tempfile.mkdtemp(prefix="home-", dir=os.path.dirname(folder))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "TV_"))}
    env.update(HOME=home, TMPDIR=home, LC_ALL="C")
    bench.log("%s: %s" % (figure, " ".join(command)))
    table.begin()
    started = time.monotonic()
    with open(log, "a") as out:
        code = subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT).returncode
    seconds = time.monotonic() - started
    table.add(SECTION, figure, target, "chromium" if "demo" in figure else "-", "s",
              [seconds] if code == 0 else "not measured: it exited with %d (its output: %s)" % (code, log), what)
    return code == 0


def demo(table, work, target, log):
    folder = clone(work)
    command = ["bash", "scripts/demo.sh", target]
    what = ("scripts/demo.sh %s in a fresh clone on this machine: set-up check, the %s preset's build, the "
            "clips, %sthe play" % (target, target, "the Wine prefix, " if target == "win32" else ""))
    if timed(table, folder, command, "demo, first run", target, what, log):
        timed(table, folder, command, "demo, later run", target,
              "scripts/demo.sh %s again in the same clone: its build is up to date" % target, log)


def test(table, work, log):
    folder = clone(work)
    timed(table, folder, ["bash", "scripts/test.sh"], "scripts/test.sh in a fresh clone", "-",
          "every suite as CI runs it (native, ASan + UBSan, the Windows build under Wine, the fuzz targets' "
          "short runs), builds included, whatever the tests' own result", log)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--parts", default=",".join(PARTS))
    parser.add_argument("--record", action="store_true", help="put the table into docs/bench.md")
    parser.add_argument("--json", default=os.path.join(bench.ROOT, "out", "bench", "first-run.json"))
    parser.add_argument("--markdown", default=os.path.join(bench.ROOT, "out", "bench", "first-run.md"))
    options, _ = parser.parse_known_args()
    parts = options.parts.split(",")
    unknown = [p for p in parts if p not in PARTS]
    if unknown:
        parser.error("unknown part %s (the parts: %s)" % (", ".join(unknown), ", ".join(PARTS)))
    info = bench.machine()
    started = time.monotonic()
    table = bench.Table()
    work = tempfile.mkdtemp(prefix="tv-first-run-")
    log = os.path.join(bench.ROOT, "out", "bench", "first-run.log")
    os.makedirs(os.path.dirname(log), exist_ok=True)
    open(log, "w").close()
    try:
        for part in parts:
            if part == "test":
                test(table, work, log)
            else:
                demo(table, work, part.split("-")[1], log)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    bench.write_tables(info, started, table.rows, options.json, options.markdown,
                       "first run table" if options.record else None)


if __name__ == "__main__":
    main()
