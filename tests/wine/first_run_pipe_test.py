#!/usr/bin/env python3
"""The Wine runner's first run in a prefix that does not exist yet, with the output into a pipe
(as `scripts/demo.sh | tee log` has it): the Windows tv-client plays for a few seconds through
the Windows host beside the Chromium runtime, as the demo's client does, and the pipe must close
when the client ends, not when the prefix's session ends. A session started by the program
itself keeps the pipe open for as long as it lives; a session started apart never holds it.

  first_run_pipe_test.py WINE_RUN TV_CLIENT_EXE HOST_EXE RUNTIME_FOLDER
Exit 77 (skipped) where no Chromium is installed.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from pipe_run import HELD_S, run_into_pipe


def main():
    wine_run, client, host, runtime = sys.argv[1:5]
    if not shutil.which(os.environ.get("TV_CHROMIUM_PATH", "chromium")):
        print("no Chromium installed: skipped")
        return 77
    folder = tempfile.mkdtemp(prefix="tv-wine-first-run-")
    prefix = os.path.join(folder, "prefix")  # not there yet: the first run makes it
    private = os.path.join(folder, "private")
    os.mkdir(private, 0o700)
    for path in (host, os.path.join(runtime, "libcef.dll"), os.path.join(runtime, "tv-chromium-watchdog")):
        shutil.copy2(path, folder)
    env = dict(os.environ, TV_WINEPREFIX=prefix, XDG_RUNTIME_DIR=private)
    try:
        code, text, held = run_into_pipe([wine_run, client, os.path.basename(host), "--seconds=3"], env, folder)
        if held is None:
            print(f"FAIL: tv-client ended (exit code {code}) but its output pipe was still open "
                  f"{HELD_S} s later: the prefix's session holds it")
            return 1
        print(f"tv-client exit code {code}; the pipe closed {held:.2f} s after it ended")
        print(text)
        if code != 0:
            print("FAIL: tv-client failed")
            return 1
        if not os.path.isdir(os.path.join(prefix, "drive_c")):
            print("FAIL: the first run did not make the prefix")
            return 1
        return 0
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix), capture_output=True, timeout=60)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
