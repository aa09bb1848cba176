#!/usr/bin/env python3
"""The Windows demo's first run, in a Wine prefix that does not exist yet, with its output into
a pipe (as `scripts/demo.sh | tee log` has it): the pipe must close when the demo ends, and the
demo's Wine session must have ended with it. A session that the demo's client had started by
itself would hold the pipe for as long as it lived.

  demo_first_run_test.py SOURCE_FOLDER
Runs the demo on the build as it is (--no-build). Exit 77 (skipped) where no Chromium is
installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from pipe_run import HELD_S, run_into_pipe


def main():
    source = sys.argv[1]
    if not shutil.which(os.environ.get("TV_CHROMIUM_PATH", "chromium")):
        print("no Chromium installed: skipped")
        return 77
    folder = tempfile.mkdtemp(prefix="tv-demo-first-run-")
    prefix = os.path.join(folder, "prefix")  # not there yet: the first run makes it
    run = os.path.join(folder, "demo")
    env = dict(os.environ, TV_WINEPREFIX=prefix)
    try:
        code, text, held = run_into_pipe(["bash", os.path.join(source, "scripts", "demo.sh"), "--no-build",
                                          f"--folder={run}", "win32"], env)
        if held is None:
            print(f"FAIL: the demo ended (exit code {code}) but its output pipe was still open {HELD_S} s later")
            return 1
        print(f"the pipe closed {held:.2f} s after the demo ended\n{text}")
        problems = []
        if code != 0:
            problems.append(f"the demo's exit code is {code}")
        if not os.path.isdir(os.path.join(prefix, "drive_c")):
            problems.append("the first run did not make the prefix")
        if not os.path.isfile(os.path.join(run, "contact-sheet.png")):
            problems.append("no contact sheet")
        # wineserver -k ends a session and says so with 0; 1: there was none left to end.
        left = subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix), capture_output=True,
                              timeout=60)
        if left.returncode == 0:
            problems.append("the demo's Wine session outlived the demo")
        if problems:
            print("FAIL: " + "; ".join(problems))
            return 1
        return 0
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix), capture_output=True, timeout=60)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
